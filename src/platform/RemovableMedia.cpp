// Removable-media test over the kernel's block-device listing.
#include "platform/RemovableMedia.h"

#include <dirent.h>
#include <fstream>

namespace platform {

namespace {

std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

bool hasMediaInRemovableDrive(const std::string& sysBlockFolder)
{
    DIR* dir = ::opendir(sysBlockFolder.c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string base = sysBlockFolder + "/" + name;
        // Floppy drives (the drive letters below C) and CD/DVD drives (SCSI peripheral type 5) only; other
        // removable drives such as USB sticks and card readers do not count.
        bool floppy = name.rfind("fd", 0) == 0;
        bool optical = name.rfind("sr", 0) == 0 || readFirstLine(base + "/device/type") == "5";
        if (!floppy && !optical)
            continue;
        std::string size = readFirstLine(base + "/size");
        if (!size.empty() && size != "0") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace platform
