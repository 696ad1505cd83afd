// Reads the DMI product name of the configured sysfs folder.
#include "platform/ComputerModel.h"

#include "platform/SysfsRoot.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace platform {

namespace {

const char* const productNameFile = "/class/dmi/id/product_name";
const std::streamsize maxModelBytes = 4096;

} // namespace

bool computerModel(std::string& model)
{
    // Even an empty file yields true, with an empty model.
    std::ifstream in(sysfsRoot() + productNameFile, std::ios::binary);
    if (!in)
        return false;
    std::string text(static_cast<size_t>(maxModelBytes), '\0');
    in.read(text.data(), maxModelBytes);
    // Up to 4096 bytes are read, and the string is then cut to the number actually read.
    text.resize(static_cast<size_t>(in.gcount()));
    model = text;
    return true;
}

bool computerName(std::string& name)
{
    char host[256] = {};
    // The buffer is offered one byte short, so its zeroed last byte stays a terminator even when a
    // long name is cut.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0)
        return false;
    name = host;
    return true;
}

} // namespace platform
