// "ui:file-chooser": the in-editor file chooser. An invisible view of the editor's main window that the
// file-dialog service uses when no desktop helper can show a dialog. It opens the popup "popup-tag"
// ("ui:win-file-chooser" by default) down and right of the window of the object that asked (its
// request's askingView), so that the asker stays in sight: a folder line ("folder"), the entries of
// the folder ("list", fed by the value list "value-list": ".." first, then the folders with a final
// "/", then the files whose extension is one of the request's filters; each folder shown from the top
// of the list), a name box ("name") and the buttons "buttons.ok" and "buttons.cancel", which run
// "chooser-ok" and "chooser-cancel" on the chooser. A double click on an entry ("chooser-open") enters a
// folder or chooses a file.
//
// A typed name must be one file name ('/', "." and ".." are refused: nothing happens). Saving over a
// file that exists first asks through "confirmation-tag" ("ui:win-confirmation"), whose confirm button
// runs "chooser-overwrite". Paths are the file system's UTF-8 names, handed back as they are; entries
// whose names are not UTF-8 are not listed.
//
// While it runs, the chooser is the service's in-editor chooser; one dialog at a time.
//
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "UI/CFileDialog.h"
#include "UI/CView.h"

namespace qor {

class CTextView;
class CValueList;

class CFileChooserPopup : public CView, public CFileChooser {
public:
    CFileChooserPopup() = default;
    ~CFileChooserPopup() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // Becomes the service's in-editor chooser.
    CError* initChilds() override;
    // Gives the role up; a dialog still open ends as cancelled.
    CError* deinit() override;

    // ---- CFileChooser.
    bool start(const CFileDialogRequest& request, CFileChooserListener* listener) override;
    void abandon() override;

    // ---- Events of the popup.
    CError* onPopupCreated(CAttrMap* params) override;
    // The popup went away without an answer (its window closed): the dialog ends as cancelled, so that
    // the requests behind it run.
    CError* onPopupClosed() override;
    CError* onChooserOk();
    CError* onChooserCancel();
    CError* onChooserOpen();
    CError* onChooserOverwrite();

    // ---- State, for the popup's views and tests.
    bool isOpen() const { return m_listener != nullptr; }
    const std::string& folder() const { return m_folder; }
    // The listed entries as shown ("..", "name/", "file.ext").
    const std::vector<std::string>& entries() const { return m_entries; }
    // Shows another folder (an absolute path); false when it cannot be listed (nothing changes then).
    bool enterFolder(const std::string& folder);
    // The popup's parts (null while closed): any view by its path below the popup's root, and its text
    // views.
    CView* popupRoot();
    CView* partView(const char* name);
    CTextView* part(const char* name);

private:
    // How far (unscaled pixels) the popup's origin lies down and right of the asking window's origin.
    static constexpr double kAskerOffset = 40.0;
    // The popup's shift (unscaled pixels, from this view's window origin) that puts it kAskerOffset down
    // and right of the window of the object that asked (this view's own window when the asker has
    // none); false when this view has no window to measure from.
    bool besideAskingWindow(const CFileDialogRequest& request, double& shiftX, double& shiftY);
    // Lists m_folder into m_entries; false when the folder cannot be read.
    bool listEntries(const std::string& folder, std::vector<std::string>& out) const;
    // Puts the entries and the folder line into the popup.
    void showEntries();
    CString typedName();
    int32_t selectedEntry();
    // Ends the dialog: closes the popup, then tells the listener.
    void finish(CFileChooserOutcome outcome, const std::vector<std::string>& texts);
    void closePopup();

    CFileDialogRequest m_request;
    CFileChooserListener* m_listener = nullptr;
    std::string m_folder;
    std::vector<std::string> m_entries;
    std::string m_pendingPath; // the file that a confirmation would overwrite
    CString m_popupName;
};

} // namespace qor
