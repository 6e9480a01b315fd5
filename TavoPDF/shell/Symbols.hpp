#pragma once
// Icons named by the symbol names the interface is described with ("sidebar.left",
// "magnifyingglass"), drawn from the desktop's symbolic icon theme.
#include <QIcon>

QIcon symbolIcon(const char* symbolName);
