// The computer's model and name, as the management query of Win32_ComputerSystem gives them.
#pragma once

#include <string>
#include <utility>
#include <vector>

class WmiModelQuery {
public:
    WmiModelQuery();
    virtual ~WmiModelQuery();

    // 1 when the machine's facts can be read, else 0 (the model list then stays empty).
    int connect();
    // "SELECT * FROM Win32_ComputerSystem": the "Model" and "Name" of every result; 0 when not connected.
    int queryModels();
    // 1 when a stored model equals model, both without trailing blanks, tabs, CR and LF and compared
    // case-insensitively (at most 255 characters each).
    int hasModel(const char16_t* model) const;

    static const char16_t* const connectFailureText;

    const std::vector<std::pair<std::u16string, std::u16string>>& results() const { return m_results; }

private:
    bool m_connected = false;
    std::vector<std::pair<std::u16string, std::u16string>> m_results; // model, name; 256 characters each
};
