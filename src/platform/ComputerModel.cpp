// Reads the DMI product name of the configured sysfs folder.
#include "platform/ComputerModel.h"

#include "platform/SysfsRoot.h"

#include <fstream>
#include <iterator>

namespace platform {

namespace {

const char* const productNameFile = "/class/dmi/id/product_name";
const std::streamsize maxModelBytes = 4096;

} // namespace

bool computerModel(std::string& model)
{
    std::ifstream in(sysfsRoot() + productNameFile, std::ios::binary);
    if (!in)
        return false;
    std::string text(static_cast<size_t>(maxModelBytes), '\0');
    in.read(text.data(), maxModelBytes);
    text.resize(static_cast<size_t>(in.gcount()));
    model = text;
    return true;
}

} // namespace platform
