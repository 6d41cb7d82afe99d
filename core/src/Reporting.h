#pragma once
// Internal to the core: reading versions and telling what failed, shared by
// the main window's load and the update run's closing report.
#include <string>
#include <vector>

#include "core/Device.h"
#include "core/MainWindow.h"
#include "core/Messages.h"

namespace core {

inline constexpr unsigned kWarningBox = box::Ok | box::IconWarning;

// What failed during one load or report, told in one box at the end.
class FailureNotes {
public:
    void Add(const std::wstring& what, const std::wstring& description) {
        std::wstring line = what;
        if (!description.empty()) line += L": " + description;
        for (const auto& l : lines_)
            if (l == line) return;
        lines_.push_back(std::move(line));
    }
    void ShowIfAny(IMessages& ui) const {
        if (lines_.empty()) return;
        std::wstring text;
        for (const auto& l : lines_) text += (text.empty() ? L"" : L"\r\n") + l;
        ui.Show(text, kWarningBox);
    }

private:
    std::vector<std::wstring> lines_;
};

// before + name + after. One out-of-line home for the texts that name a
// device or a file: inline, every such concatenation cost the shipped
// updater about a kilobyte.
std::wstring Joined(const wchar_t* before, const wchar_t* name, const wchar_t* after = L"");

// A device's firmware and data set versions as the component wrote them.
struct Versions {
    std::wstring fw, ds;
};

// Reads one device's versions. A call that fails leaves both empty, so
// nothing stale is ever shown for that device, and notes the failure.
bool ReadVersions(IDevice& device, const DeviceRow& row, bool usingV2, Versions& read, FailureNotes& notes);

// The device's lines in the list of current versions, after the previous
// device's.
void AddCurrentVersionLines(IMainView& view, const DeviceRow& row, const Versions& read);

}  // namespace core
