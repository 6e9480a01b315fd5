#include "window/SearchSidebar.hpp"

#include "session/DocumentViewModel.hpp"

SearchSidebar::SearchSidebar(DocumentViewModel* model, QWidget* parent) : QWidget(parent), model_(model) {}
