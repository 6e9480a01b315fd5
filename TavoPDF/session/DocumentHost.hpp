#pragma once
// What features ask of the application's shell: to open bytes they made as a new
// document, and to bring a document's window forward. The shell's document
// controller implements it and installs itself, so features never include shell/.
#include <QByteArray>

class DocumentViewModel;

class DocumentHost {
public:
    // The installed host; none until the shell made its document controller.
    static DocumentHost* shared();
    static void install(DocumentHost* host);
    // openNewDocument() of the installed host; false without one.
    static bool openAsNew(const QByteArray& bytes);

    // Bytes made by a feature, as a new untitled document; false when they do not
    // open (the host reports why).
    virtual bool openNewDocument(const QByteArray& bytes) = 0;
    // Shows the window and the tab of the model's document in front.
    virtual void bringForward(DocumentViewModel& model) = 0;

protected:
    ~DocumentHost() = default;
};
