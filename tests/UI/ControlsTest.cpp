// The value controls and buttons (label "controls"): the cases live in the Controls*Cases.cpp files
// joined to this program.
#include <gtest/gtest.h>
