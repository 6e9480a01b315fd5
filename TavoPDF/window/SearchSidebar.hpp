#pragma once
#include <QPointer>
#include <QWidget>

class DocumentViewModel;

class SearchSidebar : public QWidget {
    Q_OBJECT
public:
    explicit SearchSidebar(DocumentViewModel* model, QWidget* parent = nullptr);

private:
    QPointer<DocumentViewModel> model_;
};
