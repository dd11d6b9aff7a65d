// The headless command-line tool: the same core calls as the viewer's buttons.
#include "cli/CommandLine.h"

int main(int argc, char** argv) { return motionblend::RunCommandLine(argc, argv); }
