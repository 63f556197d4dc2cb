// Where this build ran its compiler and put the programs the tests start. The paths live in one
// small generated source of the build folder rather than in the compile commands, so the test
// files compile alike in every build folder (a compiler cache serves them all).
#pragma once

namespace buildpaths {
extern const char* const kCompileDir;
extern const char* const kQvszel;
extern const char* const kQvclient;
extern const char* const kQvcommand;
extern const char* const kModemExchange;
extern const char* const kStepkill;
extern const char* const kCapiSim;
extern const char* const kClockShift;
}  // namespace buildpaths

#define QVS_COMPILE_DIR (::buildpaths::kCompileDir)
#define QVSZEL_BINARY (::buildpaths::kQvszel)
#define QVCLIENT_BINARY (::buildpaths::kQvclient)
#define QVCOMMAND_BINARY (::buildpaths::kQvcommand)
#define MODEMEXCHANGE_BINARY (::buildpaths::kModemExchange)
#define STEPKILL_LIBRARY (::buildpaths::kStepkill)
#define CAPISIM_LIBRARY (::buildpaths::kCapiSim)
#define CLOCKSHIFT_LIBRARY (::buildpaths::kClockShift)
