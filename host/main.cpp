// kvosetup: the setup host. Binds the flash plug-in, installs from a dialog or silently, keeps the log.
#include "LogCallback.h"
#include "SetupSession.h"

#include "platform/BrokenPipe.h"
#include "platform/CommandLine.h"

int main()
{
    // /nui echoes the log to standard output; a reader that went away must not cost the log file.
    platform::ignoreBrokenPipe();
    int result = 0;
    {
        SetupSession session;
        SetupSession::setCurrent(&session);
        session.setCallbacks(logCallback);
        session.start(platform::commandLineAfterProgram());
        result = SetupSession::exitCode(session.run());
        SetupSession::setCurrent(nullptr);
    }
    return result;
}
