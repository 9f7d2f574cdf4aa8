/*
 * Runs the in-editor file dialog. start lists a folder, stores the request and listener, and asks
 * for the popup through "popup-toggle". onPopupCreated finds the popup's root by name, wires the
 * list's double clicks and fills the views. The button and double-click events then move between
 * folders with enterFolder or end the dialog through finish. A non-null listener is the one open
 * flag, and finish clears it before calling. m_popupName links the chooser to its popup, and every
 * part is looked up by a path below it; a save over an existing file waits in m_pendingPath for
 * "chooser-overwrite".
 */
#include "UI/CFileChooserPopup.h"

#include <algorithm>

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Other/UIScale.h"
#include "Platform/FolderList.h"
#include "Platform/Files.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"

namespace qor {

namespace {

// A UTF-8 name the framework string holds unchanged; false for bytes that are not UTF-8.
bool toText(const std::string& utf8, CString& out) {
    // Round trip: the bytes are converted in, then back out, and must equal the input; `out` holds
    // the conversion either way.
    out = CString();
    out.assignUtf8(utf8.c_str());
    return out.toUtf8() == utf8;
}

// For example, "/home" and "a.txt" give "/home/a.txt"; a folder that already ends in '/', such as
// "/", gives "/a.txt".
std::string childPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string parentOf(const std::string& folder) {
    // Expects a trimmed folder: "/home/user" gives "/home", and "/home" gives "/" because its only
    // slash is at 0. A path without any '/' also gives "/".
    const std::size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return folder.substr(0, slash);
}

// Without a final '/' (the root stays "/").
std::string trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool isFolderEntry(const std::string& entry) {
    // Folder entries are ".." and the names that listEntries writes with a final '/'.
    return entry == ".." || (!entry.empty() && entry.back() == '/');
}

// The extension after the last '.', compared without regard to ASCII case.
bool hasExtension(const std::string& name, const std::string& ext) {
    const std::size_t dot = name.find_last_of('.');
    // A name without a '.', or whose tail differs in length, fails at once. "song.WAV" against
    // "wav" has its dot at 4 and a tail of 3, and the letters then match pairwise once
    // lower-cased.
    if (dot == std::string::npos || name.size() - dot - 1 != ext.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char a = name[dot + 1 + i], b = ext[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// A root view's rectangle on the screen: its window's origin and the root's size. False without a
// window or a laid-out root.
bool chooserScreenRect(CView* view, CRealRect& out) {
    CView* root = view ? view->rootCView : nullptr;
    CObject* window = view ? view->findWindowObject() : nullptr;
    if (!root || !root->area || !window) return false;
    const CRealRect r = root->area->totalRect;
    // Written as !(x > 0) so that NaN sizes are refused as well as zero or negative ones.
    if (!(r.width > 0.0) || !(r.height > 0.0)) return false;
    // The origin comes from the window's "actual-x"/"actual-y", the size from the root's laid-out
    // rectangle.
    out = CRealRect{window->getAttrReal(CString("actual-x")), window->getAttrReal(CString("actual-y")), r.width,
                    r.height};
    return true;
}

} // namespace

CFileChooserPopup::~CFileChooserPopup() {
    // The service's pointer is dropped only if it still points here, so another chooser that took
    // the role keeps it.
    if (CFileDialog::instance().editorChooser() == this) CFileDialog::instance().setEditorChooser(nullptr);
}

void CFileChooserPopup::registerHandlers(CClassDescriptor* descriptor) {
    CView::registerHandlers(descriptor);
    descriptor->setEventHandler(CString("chooser-ok"),
                                [](CObject* o) { return static_cast<CFileChooserPopup*>(o)->onChooserOk(); });
    descriptor->setEventHandler(CString("chooser-cancel"),
                                [](CObject* o) { return static_cast<CFileChooserPopup*>(o)->onChooserCancel(); });
    descriptor->setEventHandler(CString("chooser-open"),
                                [](CObject* o) { return static_cast<CFileChooserPopup*>(o)->onChooserOpen(); });
    descriptor->setEventHandler(CString("chooser-overwrite"), [](CObject* o) {
        return static_cast<CFileChooserPopup*>(o)->onChooserOverwrite();
    });
}

CError* CFileChooserPopup::initChilds() {
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    // Takes the role only once the children have initialised; a child failure leaves the service
    // as it was.
    CFileDialog::instance().setEditorChooser(this);
    return nullptr;
}

CError* CFileChooserPopup::deinit() {
    // The role is given up before the cancellation is reported, so the service no longer reaches
    // this chooser from the listener's callback.
    if (CFileDialog::instance().editorChooser() == this) CFileDialog::instance().setEditorChooser(nullptr);
    if (isOpen()) finish(CFileChooserOutcome::cancelled, {});
    return CView::deinit();
}

// ---------------------------------------------------------------------------------------------------
// Dialog

bool CFileChooserPopup::start(const CFileDialogRequest& request, CFileChooserListener* listener) {
    // A second dialog is refused while one is open. So is a null listener, which would leave
    // isOpen false.
    if (isOpen() || !listener) return false;
    m_request = request;
    // A path pending from an earlier dialog must not carry over.
    m_pendingPath.clear();
    // Trimmed so that parentOf and the root check in listEntries see no final '/'.
    std::string folder = trimmed(CFileDialog::startFolder(request));
    std::vector<std::string> entries;
    if (!listEntries(folder, entries)) {
        // A start folder that cannot be read: the home folder, else the root.
        CFileDialogRequest home(request);
        home.initialFolder = CString();
        folder = trimmed(CFileDialog::startFolder(home));
        if (!listEntries(folder, entries)) {
            // Last resort, the root; if even that cannot be read, the dialog still opens with no
            // entries.
            folder.clear();
            folder.push_back('/');
            if (!listEntries(folder, entries)) entries.clear();
        }
    }
    m_folder = folder;
    m_entries = std::move(entries);
    // The listener is set before the popup is asked for, so that onPopupCreated, which returns
    // early while closed, accepts it.
    m_listener = listener;

    CString tag = getAttrString(CString("popup-tag"));
    if (tag.isEmpty()) tag = CString("ui:win-file-chooser");
    CAttrMap params;
    params.findOrInsertText("popup-tag").setString(tag);
    params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
    params.findOrInsertText("is-manual-coords").setInt(1);
    params.findOrInsertText("do-showerror").setInt(0);
    double shiftX = 0.0, shiftY = 0.0;
    // Without a window to measure from, no shift is passed.
    if (besideAskingWindow(request, shiftX, shiftY)) {
        params.findOrInsertText("shift-x").setReal(shiftX);
        params.findOrInsertText("shift-y").setReal(shiftY);
    }
    const char* title = request.mode == CFileDialogRequest::kSave     ? "Save"
                        : request.mode == CFileDialogRequest::kFolder ? "Choose folder"
                                                                      : "Open";
    params.findOrInsertText("title").setString(CString(title));
    // Cleared so that onPopupCreated searches for the new popup's root.
    m_popupName = CString();
    // If the popup cannot be opened, the error is logged, the dialog is undone by clearing the
    // listener, and false tells the service; the listed folder and entries stay.
    if (CError* error = runEvent(CString("popup-toggle"), &params)) {
        logAndFree(passError(error, fullName));
        m_listener = nullptr;
        return false;
    }
    return true;
}

bool CFileChooserPopup::besideAskingWindow(const CFileDialogRequest& request, double& shiftX, double& shiftY) {
    // The popup's window takes its place as given (its alignment adds nothing): this view's window origin
    // moved by the shift. The shift puts it down and right of the asking window's origin, so that the
    // asker's title row and left side stay in sight; the window host keeps it in the work area.
    CRealRect own, asking;
    if (!chooserScreenRect(this, own)) return false;
    CView* asker = request.askingView.isEmpty() ? nullptr : dynamic_cast<CView*>(findObject(request.askingView));
    // An asker that is missing or has no window is measured as this view's window, which makes
    // both shifts kAskerOffset.
    if (!chooserScreenRect(asker, asking)) asking = own;
    const double scale = uiScaleFactor();
    if (!(scale > 0.0)) return false;
    // Screen distances are divided by the UI scale into unscaled pixels. An asker at x 300, own
    // window at x 100 and scale 2 give (300 − 100) / 2 + 40 = 140.
    shiftX = (asking.x - own.x) / scale + kAskerOffset;
    shiftY = (asking.y - own.y) / scale + kAskerOffset;
    return true;
}

void CFileChooserPopup::abandon() {
    // Clearing the listener first means the closing popup's onPopupClosed finds the dialog closed
    // and reports no cancellation.
    m_listener = nullptr;
    closePopup();
}

CError* CFileChooserPopup::onPopupCreated(CAttrMap* params) {
    if (CError* error = CView::onPopupCreated(params)) return passError(error, fullName);
    // Once the popup's root is known, further creations change nothing.
    if (!isOpen() || !m_popupName.isEmpty()) return nullptr;
    // The popup is the newest root view below the chooser.
    for (int i = children.count() - 1; i >= 0; --i) {
        auto* view = dynamic_cast<CView*>(children[i]);
        if (view && view->getAttrBool(CString("is-root-view"))) {
            m_popupName = view->fullName;
            break;
        }
    }
    // No root view found: the popup's views stay unfilled.
    if (m_popupName.isEmpty()) return nullptr;
    if (CTextView* list = part("list"))
        listenObject(list->fullName, CString("paragraph-dbl-clicked"), CString("chooser-open"));
    if (CTextView* name = part("name")) {
        // The proposed name is plain text: never read as an expression.
        if (CError* error = name->setAttributePlain(CString("title"), m_request.fileName, true))
            return passError(error, fullName);
    }
    showEntries();
    return nullptr;
}

CError* CFileChooserPopup::onPopupClosed() {
    if (CError* error = CView::onPopupClosed()) return passError(error, fullName);
    // After finish or abandon the listener is already null, so a close they caused reports nothing
    // again.
    if (isOpen()) finish(CFileChooserOutcome::cancelled, {});
    return nullptr;
}

CView* CFileChooserPopup::popupRoot() {
    // Looked up by name on each call, so a popup already gone yields null rather than a stale
    // pointer.
    if (m_popupName.isEmpty()) return nullptr;
    return dynamic_cast<CView*>(findObject(m_popupName));
}

CView* CFileChooserPopup::partView(const char* name) {
    if (m_popupName.isEmpty()) return nullptr;
    // For example, popup name "w.popup" and part "buttons.ok" give the path "w.popup.buttons.ok".
    CString path(m_popupName);
    path.appendText(".");
    path.appendText(name);
    return dynamic_cast<CView*>(findObject(path));
}

CTextView* CFileChooserPopup::part(const char* name) {
    // Also null when the part exists but is not a text view.
    return dynamic_cast<CTextView*>(partView(name));
}

bool CFileChooserPopup::listEntries(const std::string& folder, std::vector<std::string>& out) const {
    out.clear();
    std::vector<sys::FolderEntry> found;
    // Only absolute paths are listed; a failed listing returns false with `out` left empty.
    if (folder.empty() || folder[0] != '/' || sys::listFolder(folder, found) != 0) return false;
    std::vector<std::string> folders, files;
    CString text;
    for (const sys::FolderEntry& entry : found) {
        // Names that fail the UTF-8 round trip are dropped, folders included.
        if (!toText(entry.name, text)) continue;
        if (entry.isFolder) {
            // Folders get a final '/' and are kept in every mode, unfiltered.
            folders.push_back(entry.name + "/");
            continue;
        }
        if (m_request.mode == CFileDialogRequest::kFolder) continue;
        // With no filters every file is shown, and so it is with a filter whose key is empty;
        // otherwise the extension must match one key.
        bool shown = m_request.filters.count() == 0;
        for (auto it = m_request.filters.begin(); it && !shown; ++it)
            shown = it->key.isEmpty() || hasExtension(entry.name, it->key.toUtf8());
        if (shown) files.push_back(entry.name);
    }
    // Each group is sorted in byte order, so upper-case names come before lower-case ones, and
    // folders precede files.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    if (folder != "/") out.push_back("..");
    out.insert(out.end(), folders.begin(), folders.end());
    out.insert(out.end(), files.begin(), files.end());
    return true;
}

bool CFileChooserPopup::enterFolder(const std::string& folder) {
    std::vector<std::string> entries;
    // Trimmed so that "/a/b/" and "/a/b" become the same folder.
    const std::string target = trimmed(folder);
    if (!listEntries(target, entries)) return false;
    m_folder = target;
    m_entries = std::move(entries);
    showEntries();
    return true;
}

void CFileChooserPopup::showEntries() {
    CString folderText;
    // Set as plain text; a failure is logged, not returned.
    toText(m_folder, folderText);
    if (CTextView* line = part("folder")) logAndFree(line->setAttributePlain(CString("title"), folderText, true));
    CString path(m_popupName);
    path.appendText(".value-list");
    auto* values = dynamic_cast<CValueList*>(findObject(path));
    // Without the popup's value list the entries keep their old texts, though the folder line has
    // changed already.
    if (!values) return;
    CStringArray texts;
    CString text;
    for (const std::string& entry : m_entries) {
        toText(entry, text);
        texts.append(text);
    }
    // Items and titles both get the shown texts in m_entries' order, so a list index is an index
    // into m_entries, as selectedEntry relies on.
    values->items.assign(texts);
    values->titles.assign(texts);
    logAndFree(values->notify(CString("values-changed"), false));
    if (CTextView* list = part("list")) {
        // The old selection would point into the previous folder's entries, so it is cleared.
        list->wrapper->setSelectedParagraph(-1);
        // Another folder shows from its top, wherever the list of the one before lay scrolled.
        logAndFree(list->setAttrReal(CString("offset-y"), 0.0, true));
        list->updateScroller();
    }
}

CString CFileChooserPopup::typedName() {
    CTextView* name = part("name");
    // Only the first paragraph of the name box counts; no box or an empty box gives an empty name.
    if (!name || name->wrapper->paragraphCount() == 0) return CString();
    return name->wrapper->getParagraph(0).text;
}

int32_t CFileChooserPopup::selectedEntry() {
    CTextView* list = part("list");
    // A list that shows its no-items title has no real selection; an index outside m_entries also
    // gives -1.
    if (!list || list->showsNoItemsTitle) return -1;
    const int32_t selected = list->wrapper->selectedParagraph;
    return selected >= 0 && selected < int32_t(m_entries.size()) ? selected : -1;
}

// ---------------------------------------------------------------------------------------------------
// Events

CError* CFileChooserPopup::onChooserOk() {
    if (!isOpen()) return nullptr;
    const int32_t selected = selectedEntry();
    const std::string entry = selected >= 0 ? m_entries[size_t(selected)] : std::string();
    if (m_request.mode == CFileDialogRequest::kFolder) {
        // Folder mode ignores the name box. A selected subfolder is chosen; with nothing or ".."
        // selected, the current folder is chosen.
        if (!entry.empty() && entry != ".." && isFolderEntry(entry))
            finish(CFileChooserOutcome::chosen, {childPath(m_folder, entry.substr(0, entry.size() - 1))});
        else
            finish(CFileChooserOutcome::chosen, {m_folder});
        return nullptr;
    }
    CString name = typedName();
    // With no typed name the button acts on the selection: ".." and folders are entered, and a
    // file is chosen only when opening, since saving needs a typed name.
    if (name.isEmpty()) {
        if (entry == "..") {
            enterFolder(parentOf(m_folder));
        } else if (isFolderEntry(entry)) {
            enterFolder(childPath(m_folder, entry.substr(0, entry.size() - 1)));
        } else if (!entry.empty() && m_request.mode == CFileDialogRequest::kOpen) {
            finish(CFileChooserOutcome::chosen, {childPath(m_folder, entry)});
        }
        return nullptr;
    }
    // One file name only: a path, "." or ".." typed into the box chooses nothing.
    if (!CFileDialog::isOneFileName(name)) return nullptr;
    const std::string path = childPath(m_folder, name.toUtf8());
    // A typed folder name is entered and the box emptied rather than chosen.
    if (sys::isFolder(path)) {
        enterFolder(path);
        if (CTextView* box = part("name")) logAndFree(box->setAttributePlain(CString("title"), CString(), true));
        return nullptr;
    }
    if (m_request.mode == CFileDialogRequest::kOpen) {
        // Opening needs the file to exist; otherwise nothing happens and the dialog stays open.
        if (sys::pathExists(path)) finish(CFileChooserOutcome::chosen, {path});
        return nullptr;
    }
    // Existence is checked on the name completedName builds from the request, while the path
    // handed back is the typed one.
    const std::string written = childPath(m_folder, CFileDialog::completedName(m_request, name).toUtf8());
    if (!sys::pathExists(written)) {
        finish(CFileChooserOutcome::chosen, {path});
        return nullptr;
    }
    // The file exists: asked first; the confirmation runs "chooser-overwrite" on the chooser.
    m_pendingPath = path;
    // The confirmation opens from the OK button's view when there is one, else from the chooser.
    CView* asker = partView("buttons.ok");
    if (!asker) asker = this;
    CString tag = getAttrString(CString("confirmation-tag"));
    if (tag.isEmpty()) tag = CString("ui:win-confirmation");
    CAttrMap params;
    params.findOrInsertText("popup-tag").setString(tag);
    params.findOrInsertText("is-popup-toggle-always-create").setInt(1);
    params.findOrInsertText("is-manual-coords").setInt(1);
    params.findOrInsertText("confirm-event").setString(CString("chooser-overwrite"));
    params.findOrInsertText("owner-window").setString(fullName);
    params.findOrInsertText("title").setString(CString("Replace file?"));
    params.findOrInsertText("title-message")
        .setString(CString("A file of this name exists already. Do you want to replace it?"));
    params.findOrInsertText("title-confirm").setString(CString("[B]Replace[/B]"));
    params.findOrInsertText("title-close").setString(CString("Cancel"));
    // The dialog stays open while the confirmation shows; if it is cancelled, m_pendingPath stays
    // set and nothing is chosen.
    if (CError* error = asker->runEvent(CString("popup-toggle"), &params)) return passError(error, fullName);
    return nullptr;
}

CError* CFileChooserPopup::onChooserOverwrite() {
    // Does nothing once the dialog has ended, or when no overwrite is pending.
    if (!isOpen() || m_pendingPath.empty()) return nullptr;
    finish(CFileChooserOutcome::chosen, {m_pendingPath});
    return nullptr;
}

CError* CFileChooserPopup::onChooserCancel() {
    // A cancellation hands the listener an empty list of texts.
    if (isOpen()) finish(CFileChooserOutcome::cancelled, {});
    return nullptr;
}

CError* CFileChooserPopup::onChooserOpen() {
    if (!isOpen()) return nullptr;
    const int32_t selected = selectedEntry();
    if (selected < 0) return nullptr;
    const std::string entry = m_entries[size_t(selected)];
    if (entry == "..") {
        enterFolder(parentOf(m_folder));
        return nullptr;
    }
    if (isFolderEntry(entry)) {
        enterFolder(childPath(m_folder, entry.substr(0, entry.size() - 1)));
        return nullptr;
    }
    // In folder mode a double click on a file does nothing.
    if (m_request.mode == CFileDialogRequest::kFolder) return nullptr;
    CString name;
    toText(entry, name);
    // The file's name goes into the box and OK runs, so the same checks apply: opening needs the
    // file to exist, and saving may ask to replace it.
    if (CTextView* box = part("name")) {
        if (CError* error = box->setAttributePlain(CString("title"), name, true))
            return passError(error, fullName);
    }
    return onChooserOk();
}

void CFileChooserPopup::closePopup() {
    CView* root = popupRoot();
    // The name is cleared before the close event, so anything the close sets off finds no popup
    // parts.
    m_popupName = CString();
    if (root) logAndFree(root->runEvent(CString("close-window")));
}

void CFileChooserPopup::finish(CFileChooserOutcome outcome, const std::vector<std::string>& texts) {
    CFileChooserListener* listener = m_listener;
    // The listener and pending path are cleared and the popup closed before the call, so the
    // popup's close handler finds isOpen false and sends no second cancellation.
    m_listener = nullptr;
    m_pendingPath.clear();
    closePopup();
    // The service may start its next dialog from here: the chooser is free again first.
    if (listener) listener->chooserFinished(outcome, texts);
}

} // namespace qor
