#pragma once
#include <QPointer>
#include <QWidget>

class DocumentViewModel;

class PageSidebar : public QWidget {
    Q_OBJECT
public:
    explicit PageSidebar(DocumentViewModel* model, QWidget* parent = nullptr);

private:
    QPointer<DocumentViewModel> model_;
};
