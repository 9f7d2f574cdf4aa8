// The assembled editor (label "assembly"): the cases live in the Assembly*Cases.cpp files joined to this
// program; they open the real plug-in's complete editor from its description.
#include <gtest/gtest.h>
