// The model query over the platform's machine facts (the firmware's product name and the host name).
#include "framework/package/WmiModelQuery.h"

#include "framework/package/WideChar.h"
#include "platform/ComputerModel.h"
#include "platform/WideText.h"

namespace {

const size_t resultCapacity = 256;
const size_t modelMax = 255;

// Texts are cut to 255 units, which leaves room for a terminator within the 256-unit capacity.
std::u16string fitted(std::u16string text)
{
    if (text.size() > resultCapacity - 1)
        text.resize(resultCapacity - 1);
    return text;
}

std::u16string modelKey(std::u16string model)
{
    // The text is cut before trimming, so blanks beyond unit 255 go with the cut; only blank, tab,
    // CR and LF are trimmed.
    if (model.size() > modelMax)
        model.resize(modelMax);
    while (!model.empty()
        && (model.back() == u' ' || model.back() == u'\t' || model.back() == u'\r' || model.back() == u'\n'))
        model.pop_back();
    return model;
}

} // namespace

const char16_t* const WmiModelQuery::connectFailureText
    = u"An error occurred initializing the COM environment.";

WmiModelQuery::WmiModelQuery() = default;

WmiModelQuery::~WmiModelQuery() = default;

int WmiModelQuery::connect()
{
    std::string model;
    // The model is read only to test availability; its value is not kept.
    m_connected = platform::computerModel(model);
    return m_connected ? 1 : 0;
}

int WmiModelQuery::queryModels()
{
    // The list is cleared first, so a failed query leaves it empty instead of holding earlier
    // results.
    m_results.clear();
    std::string model;
    if (!m_connected || !platform::computerModel(model))
        return 0;
    std::string name;
    // The name read's result is not checked; the entry is added with whatever name holds.
    platform::computerName(name);
    // Each successful query stores exactly one model and name pair.
    m_results.emplace_back(fitted(platform::utf8ToUtf16(model)), fitted(platform::utf8ToUtf16(name)));
    return 1;
}

int WmiModelQuery::hasModel(const char16_t* model) const
{
    if (model == nullptr)
        return 0;
    // Both sides go through modelKey, so "Model X \r\n" matches a stored "model x".
    const std::u16string wanted = modelKey(model);
    for (const auto& result : m_results) {
        if (wide::compareNoCase(modelKey(result.first).c_str(), wanted.c_str()) == 0)
            return 1;
    }
    return 0;
}
