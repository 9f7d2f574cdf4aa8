// Every test program runs with a home folder of its own: CTest gives each test HOME and the XDG base
// folders below <build>/test-home/<program>/<test> (tests/CMakeLists.txt), and this part of every test
// program makes that folder afresh before main. A program started by hand, without those variables,
// makes a folder of its own below <build>/test-home/<program>/ and removes it at exit. So no test reads
// or writes the settings of the user who runs it.
#pragma once

#include <string>

namespace testhome {

// The test's home folder (HOME), as made for this process.
std::string folder();
// True when CTest named the folder (QOR_TEST_HOME was set when the program started).
bool namedByCTest();
// The folder below which every test's home lies (<build>/test-home).
std::string root();

} // namespace testhome
