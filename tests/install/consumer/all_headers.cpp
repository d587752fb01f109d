// Every public header in one more translation unit, so that each way of
// building the consumer compiles all of them under its warnings.
#include <quen/decode_to_wave.h>
#include <quen/decoder.h>
#include <quen/decoder_export.h>
#include <quen/encoder.h>
#include <quen/encoder_export.h>
#include <quen/files_export.h>
#include <quen/sample_sink.h>
#include <quen/status.h>
#include <quen/version.h>
#include <quen/wave_file.h>
