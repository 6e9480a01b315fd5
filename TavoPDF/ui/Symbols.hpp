#pragma once
// Icons named by the symbol names the interface is described with ("sidebar.left",
// "magnifyingglass"), drawn from the desktop's symbolic icon theme in the colour of
// the application palette's button text.
#include <QIcon>

QIcon symbolIcon(const char* symbolName);
