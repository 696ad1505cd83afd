// The component's boundary answers that need no array: Install's result mapping, the string tables and the
// property answers of a component without a session.
#include "PluginTestSupport.h"

#include "flash/CComponent.h"
#include "flash/PluginStrings.h"

namespace {

// setupResult turns a run status into the Install result: status 13 gives 4, status 0 gives 1, and
// every other listed status gives 0.
TEST(Component, InstallResultFollowsTheRunStatus)
{
    const std::pair<int, int> rows[]
        = { { 13, 4 }, { 0, 1 }, { 7, 0 }, { 3, 0 }, { 4, 0 }, { 12, 0 }, { 6, 0 } };
    for (const auto& [status, result] : rows)
        EXPECT_EQ(CComponent::setupResult(status), result) << status;
}

TEST(Component, StringTablesHoldEveryIdInBothLanguages)
{
    // Each listed id must load a non-empty text in both English and Japanese, and the two texts
    // must differ.
    const unsigned ids[] = { 101, 102, 103, 105, 106, 107, 108, 109, 110, 111, 120, 121, 123, 124, 125, 131,
        132, 140, 141, 201, 203, 209, 210, 211, 212, 213, 214, 215, 222, 223, 224, 225, 230, 231, 232, 233,
        234, 235, 236, 237, 238, 239, 240, 241 };
    for (unsigned id : ids) {
        const std::u16string english = loadPluginString(id, pluginLangEnglish);
        const std::u16string japanese = loadPluginString(id, pluginLangJapanese);
        EXPECT_FALSE(english.empty()) << id;
        EXPECT_FALSE(japanese.empty()) << id;
        EXPECT_NE(english, japanese) << id;
        // The same placeholders in the same order, so one argument list fits both.
        auto placeholders = [](const std::u16string& text) {
            std::size_t n = 0;
            // Each "%hs" is counted once. The search restarts one past the last match.
            for (std::size_t at = text.find(u"%hs"); at != std::u16string::npos;
                 at = text.find(u"%hs", at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(placeholders(english), placeholders(japanese)) << id;
    }
    // An id missing from the tables loads an empty string rather than failing.
    EXPECT_TRUE(loadPluginString(999, pluginLangEnglish).empty());
    // The raw language id 0x0409 loads the same text as pluginLangEnglish.
    EXPECT_EQ(loadPluginString(106, 0x0409), loadPluginString(106, pluginLangEnglish));
    // pluginLanguageFor matches "ja" regardless of case but only as the whole code. "jap" and the
    // empty code fall back to English.
    EXPECT_EQ(pluginLanguageFor(u"ja"), pluginLangJapanese);
    EXPECT_EQ(pluginLanguageFor(u"JA"), pluginLangJapanese);
    EXPECT_EQ(pluginLanguageFor(u"en"), pluginLangEnglish);
    EXPECT_EQ(pluginLanguageFor(u"jap"), pluginLangEnglish);
    EXPECT_EQ(pluginLanguageFor(u""), pluginLangEnglish);
}

TEST(Component, UserGroupTextsAreNotCut)
{
    // A 40-character group name pushes text 131 past 360 characters. The fixed closing sentence
    // must still end the formatted text.
    const std::string group(40, 'G');
    const std::u16string text = formatPluginString(pluginLangEnglish, 131, group.c_str(), "user");
    EXPECT_GT(text.size(), 360u) << "longer than the 360-character lookup buffer";
    const std::u16string tail
        = u"Please re-run the vantor component after ensuring the above condition(s) are met.";
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
}

TEST(Component, WithoutAWorkflowEveryQuestionAnswersZero)
{
    // freshRunState clears the shared run state, so the component has no workflow to ask.
    plugintest::freshRunState();
    CComponent component;
    char16_t text[64] = {};
    InstallStateRecord record {};
    record.state = 42;
    EXPECT_EQ(component.getProperty(3, text, 64, u"en"), 0);
    // Property 5 still writes into the record even without a workflow, replacing the 42 with
    // StateUnknown.
    EXPECT_EQ(component.getProperty(5, &record, sizeof record, u"en"), 0);
    EXPECT_EQ(record.state, StateUnknown);
    EXPECT_EQ(component.install(1, nullptr, text, 64, u"en"), 0);
    component.finish();
}

} // namespace
