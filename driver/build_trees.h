// The build of the five field trees from the ordered rules.
#pragma once

#include <vector>

#include "input/input.h"
#include "tree/tree.h"

// Inserts rule after rule, in rule-number order, into the src, des, sp, dp and
// pro trees in this order, timing every single insertion and charging each
// rule the slowest of its five (treeBuildTime).  Returns the five roots.
FieldRoots buildTrees(const std::vector<Rule>& src, const std::vector<Rule>& des);
