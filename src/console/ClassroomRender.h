#pragma once
// How one KONGZHI row becomes the cells of the classroom list, and the filter of
// the group tree. Pure functions: the list model and the tests share them.

#include "data/Database.h"
#include "data/StoredNumbers.h"

#include <QString>
#include <array>
#include <optional>

namespace torvel::console {

// Positions of the KONGZHI columns the console reads ("select * from KONGZHI").
namespace kz {
enum : int {
    lianjie = 0, name = 1, ctl_ip = 2, computer_ip = 3, kaiji = 4, tou = 5, video = 6, note = 7, tai = 8,
    socket_no = 9, chuanglian = 10, dengguang1 = 11, dengguang2 = 12, luxiang = 13, luyin = 14, meiti = 15,
    moni = 16, shuzi = 17, yinmu = 18, shouming = 19, shijian = 20, Tree = 26, Yichang = 27, jiankong = 28,
    count = 29
};
}

// The icons of the list's image list, by index.
enum StatusIcon : int {
    IconLinked = 0,
    IconUnlinked = 1,
    IconOff = 2,
    IconOn = 3,
    IconNone = 4,
    IconScreenUp = 5,
    IconScreenDown = 6,
    IconAlarm = 7,
    StatusIconCount = 8
};

constexpr int kListColumns = 17;
constexpr int kNoSelection = 600;          // the selected-row sentinel shared with other windows
extern const char* const kRootNodeText;    // "全部多媒体教室"

struct Cell {
    QString text;
    int icon = -1;   // -1: no icon
    bool operator==(const Cell&) const = default;
};

// One KONGZHI record as text, by column position.
struct KongzhiRecord {
    std::array<QString, kz::count> v;
    const QString& operator[](int pos) const { return v[pos]; }
    static KongzhiRecord fromCursor(const Cursor& c);
};

// The cells of a rendered row; a cell without a value keeps what the list showed before
// (a stored value outside the known texts).
struct RenderedRow {
    std::array<std::optional<Cell>, kListColumns> cells;
    QString effectiveKaiji;   // kaiji as rendered: "2" when the controller is not linked
    bool lampDue = false;     // marks the projector cell (kProjectorColumn), with lampToolTip
    QString lampToolTip;
};

constexpr int kProjectorColumn = 5;

using torvel::digitValue;   // digit by digit: every character counts as a digit, empty is 0

RenderedRow renderRow(const KongzhiRecord& r);

// The group-tree filter: root text, the row's group or the row's classroom name.
bool passesFilter(const KongzhiRecord& r, const QString& nodeText);

} // namespace torvel::console
