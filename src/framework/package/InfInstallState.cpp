// One INF install at a time per process: its errors live here between the install and the report.
#include "framework/package/InfInstallState.h"

InfInstallState::State& InfInstallState::state()
{
    static State s;
    return s;
}

void InfInstallState::clear()
{
    state() = State();
}

void InfInstallState::recordError(const std::u16string& text)
{
    state().errors.emplace_back(text);
    state().error = true;
}

const std::vector<CStr>& InfInstallState::errorTexts()
{
    return state().errors;
}

bool InfInstallState::errorFlag()
{
    return state().error;
}

void InfInstallState::setSuppressDeleteErrors(bool suppress)
{
    state().suppressDelete = suppress;
}

bool InfInstallState::suppressDeleteErrors()
{
    return state().suppressDelete;
}

bool InfInstallState::requestMedia()
{
    if (++state().mediaRequests == 1)
        return true;
    state().error = true;
    return false;
}
