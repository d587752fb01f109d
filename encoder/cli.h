// Command line of the encoder:
// quen-encode [-f] [-q N] [--fast] [--lossy | --exact] [-v] [-j N] [-o OUT | -d DIR] IN...
#pragma once

namespace quen {

// Runs the encoder; returns the exit status (0 ok, 1 usage or an existing
// output kept, 2 input/output).
int run_encoder(int argc, char** argv);

}  // namespace quen
