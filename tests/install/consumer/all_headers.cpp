// Every public header in one more translation unit, so that each way of
// building the consumer compiles all of them under its warnings.
#include <quen/decoder.h>
#include <quen/status.h>
#include <quen/version.h>
#include <quen/wave_file.h>
