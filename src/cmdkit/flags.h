#pragma once
// Flag variables that several commands bind. Each process starts them at
// their defaults; every command that binds one declares the same default.

#include <string>

namespace commands::flags {

extern bool local;                   ///< --local
extern std::string hostsConfigFile;  ///< --config
extern bool update;                  ///< root -u/--update
extern bool showVersion;             ///< root -v/--version
extern std::string desc;             ///< -d/--description of reg, chdesc, build, pushimage
extern int version;                  ///< -v/--version of chdesc, log, version
extern int oldVersion;               ///< buildlog/versions -v, chver -c
extern bool list;                    ///< -l/--list of env, version
extern int instIndex;                ///< -i/--index of the instance commands
extern std::string instRange;        ///< -r/--range of the instance commands

}  // namespace commands::flags
