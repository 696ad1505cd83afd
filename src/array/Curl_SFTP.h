// Curl_SFTP: the uploader that sends the firmware file with libcurl and follows the code-load progress.
#pragma once

#include "array/Tarq_FTP.h"

#include <string>

class pushFTP;
class getXML;

class Curl_SFTP : public Tarq_FTP {
public:
    Curl_SFTP();
    // Stops and joins the workers of the last upload before they are deleted.
    ~Curl_SFTP() override;

    // Always 1; the outcome is codeLoadFinished.
    int upload(std::string remoteName) override;
    // The libcurl result of the log-in probe; a refusal switches the process to FTP on port 21.
    int login() override;

    // Dispatches the calling thread's queued events; false when a quit event was among them.
    bool pumpMessages();

    pushFTP* pushThread = nullptr;
    getXML* pollThread = nullptr;
};
