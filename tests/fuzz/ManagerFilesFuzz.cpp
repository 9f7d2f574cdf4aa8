// Feeds bytes to the preset manager's readers: as a bank file and as a preset file through the manager's
// load operations (a file on the disk, loaded into a shared bank), as a shared-banks item through the
// manager's re-read, and as a remembered-folder item of the file dialogs. Nothing may crash or touch
// memory it should not; a refused input changes nothing of the manager's banks; an accepted one adds
// exactly what the reader read, and an accepted item writes out and reads back to itself.
//
// The first byte chooses the reader (its low two bits): 0 bank file, 1 preset file, 2 shared-banks
// item, 3 folder item. The rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CAttrValue.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "UI/CFileDialog.h"
#include "UI/CPresetManagerCore.h"

using namespace qor;

namespace {

// The view as far as the loads need one: shared bank 0 and its first preset selected.
class Views : public CPresetManagerViews {
public:
    bool hasBankList() override { return true; }
    int32_t selectedBankRow() override { return 2; }
    int32_t selectedPresetRow() override { return 0; }
    bool isPresetListEmpty() override { return false; }
    CString rowText(bool, int32_t) override { return CString(); }
    void revealRow(bool, int32_t) override {}
    CError* runCommand(const CString&) override {
        ++commands;
        return nullptr;
    }
    CError* beginRename(bool) override { return nullptr; }
    CError* rebuildLists() override { return nullptr; }
    int commands = 0;
};

struct State {
    CObject* owner = nullptr;
    Views views;
    CPresetManagerCore* core = nullptr;
    std::string file;
};

State& state() {
    static State* s = [] {
        auto* st = new State;
        st->owner = CObject::create(&baseDescriptor());
        st->owner->initAsRoot();
        st->core = new CPresetManagerCore(st->owner, &st->views);
        st->core->registryId = CString("QRTG");
        st->file = "/tmp/manager-files-fuzz-" + std::to_string(::getpid()) + ".bin";
        return st;
    }();
    return *s;
}

// Shared bank 0 with two presets, as every run starts.
void resetBanks(CPresetManagerCore& core) {
    core.sharedBanks.clearOwned();
    auto* bank = new CAudioPresetBank;
    bank->name = CString("Bank");
    bank->resize(2);
    bank->preset(0)->name = CString("QRTG:A");
    bank->preset(1)->name = CString("QRTG:B");
    core.sharedBanks.append(bank);
}

std::vector<uint8_t> banksOf(const CPresetManagerCore& core) {
    CByteBuffer out;
    if (CError* e = CPresetManagerCore::writeBanksItem(core.sharedBanks, out)) {
        delete e;
        std::abort();
    }
    return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    State& s = state();
    CPresetManagerCore& core = *s.core;
    resetBanks(core);
    const int target = data[0] & 3;
    ++data;
    --size;
    const std::vector<uint8_t> before = banksOf(core);
    CByteBuffer bytes;
    bytes.assign(data, int32_t(size));
    if (target == 0 || target == 1) {
        writeFile(s.file, data, size);
        CAttrMap params;
        params.findOrInsertText("path").setText("");
        params.findOrInsertText("filename").setText(s.file.c_str());
        const int commands = s.views.commands;
        CError* error = target == 0 ? core.onPerformBankLoad(&params) : core.onPerformPresetLoad(&params);
        check(error == nullptr);
        if (s.views.commands != commands) {
            check(banksOf(core) == before);
            return 0;
        }
        if (target == 0) {
            // An accepted bank file: a new shared bank 1, as the reader reads it.
            check(core.sharedBanks.count() == 2);
            CAudioPresetBank read;
            check(CPresetManagerCore::readBankFile(CString(s.file.c_str()), read) == nullptr);
            CByteBuffer a;
            CByteBuffer b;
            CPtrArray<CAudioPresetBank> one;
            one.append(core.sharedBanks[1]);
            CError* ea = CPresetManagerCore::writeBanksItem(one, a);
            one.setCount(0);
            CPtrArray<CAudioPresetBank> other;
            other.append(&read);
            CError* eb = CPresetManagerCore::writeBanksItem(other, b);
            other.setCount(0);
            check(!ea && !eb && a == b);
        } else {
            check(core.sharedBanks[0]->count() == 3);
        }
        return 0;
    }
    if (target == 2) {
        if (CError* error = core.replaceSharedBanks(bytes, false)) {
            delete error;
            check(banksOf(core) == before);
            return 0;
        }
        // What was read writes out and reads back to itself.
        const std::vector<uint8_t> once = banksOf(core);
        CByteBuffer again;
        again.assign(once.data(), int32_t(once.size()));
        check(core.replaceSharedBanks(again, false) == nullptr);
        check(banksOf(core) == once);
        return 0;
    }
    CString folder;
    if (CError* error = CFileDialog::readFolderItem(bytes, folder)) {
        delete error;
        return 0;
    }
    check(folder.length() <= int(size));
    return 0;
}
