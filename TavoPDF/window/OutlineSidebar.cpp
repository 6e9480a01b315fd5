#include "window/OutlineSidebar.hpp"

#include "session/DocumentViewModel.hpp"

OutlineSidebar::OutlineSidebar(DocumentViewModel* model, QWidget* parent) : QWidget(parent), model_(model) {}
