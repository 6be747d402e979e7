// The dialog's controls: texts, positions and sizes in dialog units, in tab order, and how each
// follows the window when it grows beyond the template's size: the folder fields, the list and
// the log box widen with it, the log box also grows in height; the controls to their right move
// along, the row of buttons stays centred.
//
// The layout is that of the Windows dialog resource 102; its control ids map to the object names
// here: 1000 backupFolder, 1001 outputFolder, 1002 browseBackup, 1006 browseOutput, 1189 appType,
// 1195 password, 1004 extract, 1013 decryptOnly, 1014 otgBackup, 1015 skipVerify, 1005 log.
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include "app/anchored_layout.h"
#include "app/dialog_units.h"
#include "app/vantorix_dlg.h"

namespace {

// The dialog font: 9 point, in a face that holds the Chinese texts.
QFont DialogFont() {
  QFont font;
  font.setFamilies(QStringList{QStringLiteral("WenQuanYi Micro Hei"),
                               QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                               QStringLiteral("Droid Sans Fallback")});
  font.setPointSize(9);
  return font;
}

constexpr int kDialogWidth = 322;
constexpr int kDialogHeight = 158;
constexpr int kAppTypeDropHeight = 194;  // the combo box with its list dropped down

using Edges = AnchoredLayout::Edges;
constexpr Edges kFixed{0, 0, 0, 0};
constexpr Edges kWiden{0, 1, 0, 0};
constexpr Edges kMoveRight{1, 1, 0, 0};
constexpr Edges kWidenHalf{0, 0.5, 0, 0};
constexpr Edges kMoveHalf{0.5, 0.5, 0, 0};
constexpr Edges kMoveHalfWidenRest{0.5, 1, 0, 0};
constexpr Edges kGrow{0, 1, 0, 1};
constexpr Edges kBottomWiden{0, 1, 1, 1};

}  // namespace

void CVantorixDlg::CreateControls() {
  setFont(DialogFont());
  const DialogUnits du = DialogUnits::ForFont(font());
  auto* layout = new AnchoredLayout(du.Map(0, 0, kDialogWidth, kDialogHeight).size());
  layout->setContentsMargins(0, 0, 0, 0);
  auto place = [&](QWidget* w, Edges edges) { layout->Place(w, w->geometry(), edges); };

  auto label = [&](const char* name, const char* text, int x, int y, int w, int h, Edges edges) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setGeometry(du.Map(x, y, w, h));
    place(l, edges);
    return l;
  };
  auto edit = [&](const char* name, int x, int y, int w, int h, Edges edges) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(du.Map(x, y, w, h));
    place(e, edges);
    return e;
  };
  auto button = [&](const char* name, const char* text, int x, int y, int w, int h, Edges edges) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(du.Map(x, y, w, h));
    // Only the extract button is the dialog's default; a focused button takes Enter itself
    // (see keyPressEvent).
    b->setAutoDefault(false);
    place(b, edges);
    return b;
  };
  auto check = [&](const char* name, const char* text, int x, int y, int w, int h) {
    auto* c = new QCheckBox(QString::fromUtf8(text), this);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(du.Map(x, y, w, h));
    c->setVisible(false);
    place(c, kMoveHalf);
    return c;
  };

  label("backupFolderLabel", "备份目录", 11, 10, 43, 8, kFixed);
  label("outputFolderLabel", "解压目录", 11, 31, 43, 8, kFixed);
  m_backupEdit = edit("backupFolder", 56, 8, 220, 12, kWiden);
  m_outputEdit = edit("outputFolder", 56, 29, 219, 12, kWiden);
  m_browseBackup = button("browseBackup", "...", 284, 7, 27, 14, kMoveRight);
  m_browseOutput = button("browseOutput", "...", 284, 28, 27, 14, kMoveRight);
  label("appTypeLabel", "应用类型", 11, 50, 44, 8, kFixed);

  // A drop-down list keeps its own closed height; the template's height is that of the list
  // dropped down, which sets how many entries it shows at once.
  m_appType = new QComboBox(this);
  m_appType->setObjectName(QStringLiteral("appType"));
  m_appType->setEditable(false);
  m_appType->setInsertPolicy(QComboBox::NoInsert);
  const QRect drop = du.Map(56, 49, 113, kAppTypeDropHeight);
  const int closedHeight = m_appType->sizeHint().height();
  m_appType->setGeometry(drop.x(), drop.y(), drop.width(), closedHeight);
  const int itemHeight = QFontMetrics(font()).height() + 4;
  m_appType->setMaxVisibleItems(qMax(1, (drop.height() - closedHeight) / itemHeight));
  place(m_appType, kWidenHalf);

  label("passwordLabel", "备份密码", 189, 51, 38, 8, kMoveHalf);
  m_password = edit("password", 224, 49, 85, 12, kMoveHalfWidenRest);
  m_password->setEchoMode(QLineEdit::Password);
  // The row of buttons: the output folder, extract, stop.
  m_openFolder = button("openFolder", "打开目录", 11, 74, 78, 28, kMoveHalf);
  m_openFolder->setEnabled(false);
  m_extract = button("extract", "解  压", 94, 74, 128, 28, kMoveHalf);
  m_extract->setDefault(true);
  m_stop = button("stop", "停止", 227, 74, 40, 28, kMoveHalf);
  m_stop->setEnabled(false);
  m_decryptOnly = check("decryptOnly", "仅解密", 213, 75, 49, 10);
  m_otgBackup = check("otgBackup", "OTG备份", 262, 75, 49, 10);
  m_skipVerify = check("skipVerify", "跳过校验", 213, 90, 49, 10);
  m_makeManifest = check("makeManifest", "生成清单", 272, 83, 44, 10);
  m_makeManifest->setVisible(true);

  // The template's log box, 41 units high, gives its lowest 11 to the progress bar below it.
  m_log = new QPlainTextEdit(this);
  m_log->setObjectName(QStringLiteral("log"));
  m_log->setGeometry(du.Map(9, 112, 301, 30));
  m_log->setReadOnly(true);
  m_log->setMaximumBlockCount(0);  // no limit on the text
  place(m_log, kGrow);

  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("progress"));
  m_progress->setGeometry(du.Map(9, 144, 301, 9));
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(0);
  m_progress->setTextVisible(true);
  m_progress->setFormat(QString());
  place(m_progress, kBottomWiden);

  setLayout(layout);
  resize(layout->minimumSize());
}
