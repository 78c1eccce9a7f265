// A filter file read back, for a trace drawn from rules that another tool or
// a person wrote.  The tokens are checked by the same rules as splaycls
// applies, written out again here because the generator shares no code with
// it: an optional "@", four dotted octets 0-255, "/" and a length 0-32 for
// the addresses; decimal digits 0-65535 for the ports; "0x", two hex digits
// of either case, "/" and the mask 0xFF (that protocol) or 0x00 (any
// protocol); no checked token longer than 64 bytes.  The separators and the
// flags are never read.  A file that ends inside a rule is refused.
#pragma once

#include <string>
#include <vector>

#include "tools/gen/rules.h"

namespace gen {

struct RuleFile {
  std::vector<GenRule> rules;  // in file order; address bits past the prefix cleared
  std::string error;           // empty when the whole file was read; names the
                               // file, rule, field and token; no line end
};

RuleFile readRuleFile(const std::string& path);

}  // namespace gen
