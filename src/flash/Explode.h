// The explode decompressor: a streaming decoder of the implode format over read and write callbacks.
#pragma once

#include "flash/ImplodeFormat.h"

// Expands the implode stream the read callback gives and hands the output to the write callback in
// pieces of 4096 bytes and one last piece (also after an error). workBuf holds kImplodeWorkSize bytes
// (any alignment). Returns ImplodeNoError at the end-of-stream marker; ImplodeBadData when the first read
// gives 4 bytes or fewer (except the 4-byte stream of an empty input) or a copy reaches before the first
// output byte; ImplodeInvalidDictSize or ImplodeInvalidMode for a bad header; ImplodeAbort when the input
// ends before the end-of-stream marker.
unsigned int explode(ImplodeReadFunc read, ImplodeWriteFunc write, char* workBuf, void* param);
