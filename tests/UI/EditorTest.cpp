// The input routing of the window host and the VST editor. The cases live in the Editor*Cases.cpp files
// joined to this program: the mouse routing, the keys, key-focus requests and auto-click, and the editor.
#include <gtest/gtest.h>
