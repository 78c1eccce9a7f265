// The blocks of tree heights in "searchFile.txt".
#include <ostream>
#include <string>

#include "report/report.h"

namespace {

std::string asterisks(std::size_t count) {
  return std::string(count, '*');
}

}  // namespace

// No console text comes between a block's lines: each block is written out
// whole, with one flush at its end.
void writeHeightsAfterBuild(std::ostream& out, const FieldHeights& heights) {
  out << "\n  " << asterisks(47) << "hight tree ha creat " << asterisks(44) << "\n";
  out << "\n hieght src(1) creat:" << heights[0] << "\n";
  out << "\n hieght des(1) creat :" << heights[1] << "\n";
  out << "\n hieght src(1) crate:" << heights[2] << "\n";
  out << "\n hieght des(1)crate :" << heights[3] << "\n";
  out << "\n hieght pro(1) create :" << heights[4] << "\n";
  out << "\n  " << asterisks(53) << ' ' << asterisks(44) << "\n" << std::flush;
}

// The sp and dp trees are labelled by the side of the filter their keys come
// from, and the pro tree as src.
void writeHeightsAfterSearch(std::ostream& out, const FieldHeights& heights) {
  out << "\n hieght src bad az search:" << heights[0] << "\n";
  out << "\n hieght des bad az search:" << heights[1] << "\n";
  out << "\n hieght src bad az search:" << heights[2] << "\n";
  out << "\n hieght des bad az search:" << heights[3] << "\n";
  out << "\n hieght src bad az search:" << heights[4] << "\n";
  out << "\n " << asterisks(88) << "\n" << std::flush;
}
