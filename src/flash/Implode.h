// The implode compressor: a streaming encoder of the implode format over read and write callbacks.
#pragma once

#include "flash/ImplodeFormat.h"

// Compresses everything the read callback gives into an implode stream handed to the write callback,
// in pieces of exactly 2048 bytes and one last piece. workBuf holds kImplodeWorkSize bytes (any
// alignment). literalMode is ImplodeBinary or ImplodeAscii; dictSize is 1024, 2048 or 4096.
// Returns ImplodeNoError, ImplodeInvalidDictSize or ImplodeInvalidMode (the size is checked first).
unsigned int implode(ImplodeReadFunc read, ImplodeWriteFunc write, char* workBuf, void* param,
    unsigned int literalMode, unsigned int dictSize);
