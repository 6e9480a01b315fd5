#include "window/PageSidebar.hpp"

#include "session/DocumentViewModel.hpp"

PageSidebar::PageSidebar(DocumentViewModel* model, QWidget* parent) : QWidget(parent), model_(model) {}
