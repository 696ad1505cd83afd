// The abstract report writer's stream binding.
#include "framework/Report.h"

Report::Report(std::ostream& out)
    : m_Out(out)
{
}

Report::~Report() = default;
