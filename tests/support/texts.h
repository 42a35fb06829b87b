// The viewer's fixed console texts, for the tests and the fuzz targets alike
// (which link no test framework).
#pragma once

#include <string>

inline const std::string BANNER = "Hinoki  Version 1.18\n";
inline const std::string USAGE = "usage: hinoki [/[Dn][I][K][Ln][P][R]] (filename[.mag|.mki])\n";
inline const std::string SETUP = "\033[>1h\033[>5h";   // the graphics screen set up
inline const std::string RESTORE = "\033[m\033[>1l";   // the text screen given back
