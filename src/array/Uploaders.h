// The process-wide uploader settings and the factory that keeps at most one uploader alive.
#pragma once

#include <string>

class Tarq_FTP;

// Curl_SFTP when true, the FTP-only uploader when false; the flash run clears it when the array offers
// no SFTP.
extern bool useCurlUploader;
// The port Curl_SFTP connects to (the array's SFTP port, or 21 for FTP).
extern int uploadPort;
// The URL scheme Curl_SFTP uses, "sftp" or "ftp".
extern std::string uploadProtocol;
// "a" or "b" selects a controller's own progress document; empty reads the common one.
extern std::string progressControllerLetter;

// The current uploader, made first when there is none; nullptr when none can be made.
Tarq_FTP* createUploader();
// Deletes the current uploader, if any.
void releaseUploader();
