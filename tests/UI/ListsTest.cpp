// The control arrays, dynamic lists, the change log and the colour swatches (label "lists"): the cases
// live in the Lists*Cases.cpp files joined to this program.
#include <gtest/gtest.h>
