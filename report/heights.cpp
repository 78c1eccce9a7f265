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
void writeHeightsAfterBuild(std::ostream& out, const FieldRoots& roots) {
  out << "\n  " << asterisks(47) << "hight tree ha creat " << asterisks(44) << "\n";
  out << "\n hieght src(1) creat:" << treeHeight(roots[0]) << "\n";
  out << "\n hieght des(1) creat :" << treeHeight(roots[1]) << "\n";
  out << "\n hieght src(1) crate:" << treeHeight(roots[2]) << "\n";
  out << "\n hieght des(1)crate :" << treeHeight(roots[3]) << "\n";
  out << "\n hieght pro(1) create :" << treeHeight(roots[4]) << "\n";
  out << "\n  " << asterisks(53) << ' ' << asterisks(44) << "\n" << std::flush;
}

// The sp and dp trees are labelled by the side of the filter their keys come
// from, and the pro tree as src.
void writeHeightsAfterSearch(std::ostream& out, const FieldRoots& roots) {
  out << "\n hieght src bad az search:" << treeHeight(roots[0]) << "\n";
  out << "\n hieght des bad az search:" << treeHeight(roots[1]) << "\n";
  out << "\n hieght src bad az search:" << treeHeight(roots[2]) << "\n";
  out << "\n hieght des bad az search:" << treeHeight(roots[3]) << "\n";
  out << "\n hieght src bad az search:" << treeHeight(roots[4]) << "\n";
  out << "\n " << asterisks(88) << "\n" << std::flush;
}
