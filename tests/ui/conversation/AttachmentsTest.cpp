/*
 * Drives the pane's attach flow end to end: the file picker, the selected-files dialog and its
 * add, remove, send and cancel buttons, count and size limits, staging copies under
 * VesperinStorage, and the message and previews that result. The Attachments fixture builds a pane
 * and installs hooks from a DesktopRecorder, which serves queued picker answers and records picker
 * captions and message boxes. attach() queues the first answer and schedules a zero-delay timer
 * that runs the test's actions while onAttachFileClicked is still inside its own event loop. It
 * then starts the flow, and the test checks what the host, the recorder and the pane hold
 * afterwards.
 */
#include "ConversationTestSupport.h"
#include "FileModes.h"

#include "ui/common/ButtonIcon.h"
#include "ui/conversation/MessageComponent.h"
#include "ui/conversation/MyTextEdit.h"
#include "ui/conversation/SelectedFileRow.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QFile>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <set>

namespace {

using convtest::ConversationTest;

class Attachments : public ConversationTest {
protected:
    Attachments() { makePane(); }

    // Runs the attach flow; `inside` acts on the open dialog, then the dialog is cancelled unless it closed.
    void attach(const QStringList& chosen, const std::function<void()>& inside) {
        // Put at the front so the first picker call gets it. Answers for the add button are pushed
        // to the back from inside.
        desk.pickerAnswers.insert(desk.pickerAnswers.begin(), chosen);
        // The pane is the timer's context, so the callback is dropped if the pane is destroyed
        // first.
        QTimer::singleShot(0, pane.get(), [this, inside] {
            insideRan = true;
            if (inside) inside();
            // Cancelling a dialog still open lets onAttachFileClicked return; without it the
            // dialog's loop would wait for input that never comes.
            if (QDialog* d = pane->getSelectedFilesDialog(); d && d->isVisible()) button("cancel")->click();
        });
        pane->onAttachFileClicked();
        // Runs pending deleteLater calls, so a closed dialog reads as null afterwards, as
        // RemovingTheLastRowClosesWithoutSending expects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Looks buttons up by object name ("add", "send", "cancel"); the dialog must exist when this
    // is called.
    QPushButton* button(const char* name) {
        return pane->getSelectedFilesDialog()->findChild<QPushButton*>(name);
    }
    // -1 marks a missing list, distinct from a list with zero rows.
    int rows() { return pane->getSelectedFilesList() ? pane->getSelectedFilesList()->count() : -1; }
    QStringList paths(const std::vector<std::string>& list) {
        QStringList out;
        for (const auto& p : list) out << QString::fromStdString(p);
        return out;
    }
    // Each file gets distinct, non-empty content, so none of them trips the zero-size warning.
    std::vector<std::string> files(int n, const std::string& prefix) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.push_back(file(prefix + std::to_string(i) + ".txt", "content " + prefix + std::to_string(i)));
        return out;
    }
    std::vector<QString> boxTexts() {
        std::vector<QString> out;
        for (const auto& b : desk.boxes) out.push_back(b.text);
        return out;
    }
    void sendWithCaption(const QString& caption) {
        pane->getCaptionEdit()->setPlainText(caption);
        button("send")->click();
    }

    // desk must come before scoped: members are built in declaration order, so desk exists when
    // its hooks are taken.
    convtest::DesktopRecorder desk;
    uihooks::ScopedHooks scoped{desk.hooks()};
    bool insideRan = false;
};

// 13 paths: f0 to f11 plus an empty file at index 3. The empty one is dropped with a warning; of
// the 12 left, f0 to f9 fill the 10 places and the limit notice follows.
TEST_F(Attachments, TwelveChosenKeepTenAndSayWhy) {
    auto chosen = files(12, "f");
    chosen.insert(chosen.begin() + 3, file("empty.txt", ""));
    int seen = 0;
    attach(paths(chosen), [&] { seen = rows(); });
    EXPECT_TRUE(insideRan);
    EXPECT_EQ(seen, 10);
    // The selection stays readable after cancelling, even though nothing was sent.
    ASSERT_EQ(pane->getSelectedFiles().size(), 10);
    EXPECT_TRUE(pane->getSelectedFiles()[9].endsWith("f9.txt"));
    EXPECT_EQ(boxTexts(), (std::vector<QString>{"File \"empty.txt\" has zero size and will be ignored.",
                                                "You can select only 10 files. The rest will be ignored."}));
    EXPECT_TRUE(host.sentFiles.empty());  // cancelled
}

// 8 listed, then one duplicate (skipped silently), one empty (warned), and b0, b1, b2, of which
// only b0 and b1 fit. The second add finds the list full and shows a notice without opening a
// picker.
TEST_F(Attachments, AddingMoreTakesTheRemainingUniqueFiles) {
    const auto first = files(8, "a");
    const auto more = files(3, "b");
    attach(paths(first), [&] {
        // One already listed, one empty, three new: two fit.
        desk.pickerAnswers.push_back(paths({first[2], file("zero.bin", ""), more[0], more[1], more[2]}));
        button("add")->click();
        EXPECT_EQ(rows(), 10);
        desk.pickerAnswers.push_back(paths({more[2]}));
        button("add")->click();  // full
        EXPECT_EQ(rows(), 10);
    });
    ASSERT_EQ(desk.pickerCaptions.size(), 2u);  // the full list asked no picker
    EXPECT_EQ(desk.pickerCaptions[1], "Select Files to Add (Remaining: 2)");
    EXPECT_EQ(boxTexts(), (std::vector<QString>{"File \"zero.bin\" has zero size and will be ignored.",
                                                "Only 2 unique files were added", "You can't add more than 10 files"}));
    ASSERT_EQ(pane->getSelectedFiles().size(), 10);
    // b0 and b1 are appended in the order chosen, so b1 ends up last.
    EXPECT_EQ(pane->getSelectedFiles()[9], QString::fromStdString(more[1]));
}

TEST_F(Attachments, AddingAListedFileAddsNothingAndSaysNothing) {
    const auto first = files(2, "a");
    attach(paths(first), [&] {
        // first[0] appears twice in the same answer, and neither copy adds a row or a box.
        desk.pickerAnswers.push_back(paths({first[0], first[1], first[0]}));
        button("add")->click();
        EXPECT_EQ(rows(), 2);
    });
    EXPECT_TRUE(desk.boxes.empty());
    EXPECT_EQ(pane->getSelectedFiles().size(), 2);
}

TEST_F(Attachments, RemovingTheLastRowClosesWithoutSending) {
    attach(paths(files(2, "r")), [&] {
        auto removeFirst = [&] {
            // In each row layout, item 1 is the remove ButtonIcon; emitting clicked directly
            // bypasses any mouse handling.
            auto* row = static_cast<QHBoxLayout*>(pane->getSelectedFilesList()->itemAt(0)->layout());
            static_cast<ButtonIcon*>(row->itemAt(1)->widget())->clicked();
        };
        removeFirst();
        EXPECT_EQ(rows(), 1);
        EXPECT_EQ(pane->getSelectedFiles().size(), 1);
        EXPECT_TRUE(pane->getSelectedFiles()[0].endsWith("r1.txt"));
        removeFirst();
        // Removing the last row closes the dialog itself, so attach finds nothing to cancel.
        EXPECT_FALSE(pane->getSelectedFilesDialog() && pane->getSelectedFilesDialog()->isVisible());
    });
    EXPECT_TRUE(host.sentFiles.empty());
    EXPECT_EQ(pane->getSelectedFilesDialog(), nullptr);
}

// Three files go in one message whose caption is trimmed. Each is copied to
// VesperinStorage/<fileId>/<name>, and the caption is set only on the last file (i == 2).
TEST_F(Attachments, SendingStagesACopyPerFileAndFillsEveryField) {
    const std::string a = file("a.txt", "alpha");
    const std::string pic = picture("pic.png", 64, 48);
    const std::string b = file("b.bin", std::string(3000, 'b'));
    attach(paths({a, pic, b}), [&] { sendWithCaption("  my caption  "); });
    ASSERT_EQ(host.sentFiles.size(), 1u);
    EXPECT_EQ(host.fileCounts, (std::vector<std::size_t>{3}));
    Message* m = host.sentFiles[0];
    EXPECT_EQ(m->text, "my caption");
    EXPECT_TRUE(m->isMine && m->isSending);
    EXPECT_FALSE(m->isRead || m->needsRetry);
    ASSERT_EQ(m->files.size(), 3u);
    std::set<std::string> ids;
    const std::vector<std::string> sources = {a, pic, b};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const fileWrapper& w = m->files[i];
        EXPECT_FALSE(w.isNeedToResend);
        EXPECT_TRUE(w.isLoading && w.isLoaded);
        const net::File& f = w.file;
        EXPECT_EQ(f.fileName, std::filesystem::path(sources[i]).filename().string());
        EXPECT_EQ(f.filePath, "VesperinStorage/" + f.fileId + "/" + f.fileName);
        EXPECT_EQ(testutil::readFile(f.filePath), testutil::readFile(sources[i]));
        // fileSize is the copy's size written as a decimal string.
        EXPECT_EQ(f.fileSize, std::to_string(std::filesystem::file_size(f.filePath)));
        EXPECT_EQ(f.messageId, m->id);
        EXPECT_EQ(f.filesCount, "3");
        EXPECT_EQ(f.fileId.size(), 38u);
        ids.insert(f.fileId);
        EXPECT_EQ(f.receiverLoginHash, sha256Hex("alice"));
        EXPECT_EQ(f.senderLoginHash, sha256Hex("me"));
        EXPECT_EQ(f.time, m->time);
        EXPECT_EQ(f.caption, i == 2 ? "my caption" : "");
        EXPECT_TRUE(f.wrappedFileKey.empty() && f.recipients.empty());
        EXPECT_FALSE(f.isAvatar || f.isTemporaryAvatar);
    }
    // Three distinct ids mean three separate staging folders.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(pane->getMessageComponents().back()->getMessage(), m);
    EXPECT_EQ(host.previews.back(), "my caption");
    EXPECT_EQ(pane->getCaptionEdit(), nullptr);
}

// The source is 0755. For every umask, and also when a 0777 VesperinStorage is already there, the
// folders must end up 0700 and the copy 0600.
TEST_F(Attachments, StagedCopiesAreOwnerOnlyWhateverTheUmask) {
    namespace fs = std::filesystem;
    using fs::perms;
    const std::string source = file("open.sh", "#!/bin/sh\n");
    fs::permissions(source, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                perms::others_exec);
    struct Case {
        mode_t umask;
        bool folderThere;  // left by an earlier run, open to others
    } cases[] = {{022, false}, {0, false}, {077, false}, {0277, false}, {022, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.umask << (c.folderThere ? " folder there" : ""));
        // Each case starts with no storage folder, except where one is created on purpose below.
        fs::remove_all("VesperinStorage");
        if (c.folderThere) {
            fs::create_directory("VesperinStorage");
            fs::permissions("VesperinStorage", perms::owner_all | perms::group_all | perms::others_all);
        }
        const std::size_t before = host.sentFiles.size();
        {
            // The umask is scoped to the attach alone, so it is restored before the assertions.
            const testutil::ScopedUmask mask(c.umask);
            attach(paths({source}), [&] { sendWithCaption(""); });
        }
        ASSERT_EQ(host.sentFiles.size(), before + 1);
        const fs::path copy = host.sentFiles.back()->files.at(0).file.filePath;
        EXPECT_EQ(testutil::permsOf("VesperinStorage"), perms::owner_all);
        EXPECT_EQ(testutil::permsOf(copy.parent_path()), perms::owner_all);
        EXPECT_EQ(testutil::permsOf(copy), perms::owner_read | perms::owner_write);
        EXPECT_EQ(testutil::readFile(copy), "#!/bin/sh\n");
    }
}

// Both files are named x.txt; the per-fileId folder keeps the two copies apart. Size "6" is the
// length of "second".
TEST_F(Attachments, TwoFilesOfOneNameKeepTheirOwnContent) {
    const std::string one = file("one/x.txt", "one");
    const std::string two = file("two/x.txt", "second");
    attach(paths({one}), [&] { sendWithCaption(""); });
    attach(paths({two}), [&] { sendWithCaption(""); });
    ASSERT_EQ(host.sentFiles.size(), 2u);
    const net::File& first = host.sentFiles[0]->files[0].file;
    const net::File& second = host.sentFiles[1]->files[0].file;
    EXPECT_EQ(first.fileName, "x.txt");
    EXPECT_EQ(second.fileName, "x.txt");
    EXPECT_NE(first.filePath, second.filePath);
    EXPECT_EQ(testutil::readFile(first.filePath), "one");
    EXPECT_EQ(testutil::readFile(second.filePath), "second");
    EXPECT_EQ(second.fileSize, "6");
}

TEST_F(Attachments, CountsOnlyTheFilesIncluded) {
    const std::string a = file("a.txt", "aaa");
    const std::string gone = file("gone.txt", "ggg");
    const std::string pic = picture("last.png", 10, 10);
    attach(paths({a, pic, gone}), [&] {
        // gone.txt is listed when the dialog opens but is missing at staging, so it is left out of
        // both the count and the files.
        std::filesystem::remove(gone);  // vanishes before the send
        sendWithCaption("");
    });
    ASSERT_EQ(host.sentFiles.size(), 1u);
    EXPECT_EQ(host.fileCounts, (std::vector<std::size_t>{2}));
    Message* m = host.sentFiles[0];
    ASSERT_EQ(m->files.size(), 2u);
    for (const auto& w : m->files) EXPECT_EQ(w.file.filesCount, "2");
    // Without a caption the preview names the kind of the last chosen file.
    EXPECT_EQ(host.previews.back(), "File");
}

TEST_F(Attachments, PreviewOfACaptionlessPicture) {
    // An upper-case .JPG still counts as a picture, and a caption of only spaces counts as none.
    attach(paths({picture("p.JPG", 8, 8)}), [&] { sendWithCaption("   "); });
    ASSERT_EQ(host.sentFiles.size(), 1u);
    EXPECT_EQ(host.previews.back(), "Photo");
    EXPECT_EQ(chat->lastMessage, "Photo");
}

TEST_F(Attachments, NothingIsSentWhenNoFileCouldBeStaged) {
    const std::string a = file("a.txt", "aaa");
    // A regular file where the storage folder should be makes every staging attempt fail.
    testutil::writeFile("VesperinStorage", "a file where the folder should be");
    pane->getTextEdit()->setPlainText("typed before");
    attach(paths({a}), [&] { sendWithCaption("hello there"); });
    EXPECT_TRUE(host.sentFiles.empty());
    EXPECT_TRUE(pane->getMessageComponents().empty());
    ASSERT_FALSE(desk.boxes.empty());
    EXPECT_EQ(desk.boxes.back().icon, QMessageBox::Warning);
    EXPECT_EQ(desk.boxes.back().text, "None of the chosen files could be sent.");
    // The caption is not lost: it waits in the message input, after what was typed there.
    EXPECT_EQ(pane->getTextEdit()->toPlainText(), "typed before\nhello there");
}

// The pane put the caption there, the user typed nothing: the friend is not told "typing".
TEST_F(Attachments, ACaptionPutBackIntoTheInputSendsNoTypingNotice) {
    const std::string a = file("a.txt", "aaa");
    attach(paths({a}), [&] {
        std::filesystem::remove(a);
        // Drops the calls recorded so far, so only calls made during and after the send are
        // checked.
        client.clear();
        sendWithCaption("hello there");
    });
    EXPECT_TRUE(host.sentFiles.empty());
    EXPECT_EQ(pane->getTextEdit()->toPlainText(), "hello there");
    // args.size() only adds detail to the failure message.
    for (const auto& c : client.calls()) EXPECT_NE(c.name, "sendTyping") << c.args.size();
}

// A whitespace-only caption is not put back into the input after a failed send.
TEST_F(Attachments, WithoutACaptionNothingIsPutIntoTheInput) {
    const std::string a = file("a.txt", "aaa");
    attach(paths({a}), [&] {
        std::filesystem::remove(a);
        sendWithCaption("   ");
    });
    EXPECT_TRUE(host.sentFiles.empty());
    EXPECT_EQ(pane->getTextEdit()->toPlainText(), "");
    ASSERT_FALSE(desk.boxes.empty());
    EXPECT_EQ(desk.boxes.back().text, "None of the chosen files could be sent.");
}

// The picker and the warnings run event loops of their own; the pane may go in them.
TEST_F(Attachments, ThePaneGoingWhileThePickerOrAWarningRunsEndsTheAttachQuietly) {
    // For each stage, one hook destroys the pane while that stage is in progress. The flow must
    // return with the pane gone, nothing sent and no modal widget left open.
    enum class GoesIn { Picker, ZeroSizeWarning, LimitNotice, AddPicker, SendWarning };
    for (GoesIn when : {GoesIn::Picker, GoesIn::ZeroSizeWarning, GoesIn::LimitNotice, GoesIn::AddPicker,
                        GoesIn::SendWarning}) {
        SCOPED_TRACE(static_cast<int>(when));
        makePane();
        // QPointer turns null when the pane is destroyed, so every later access goes through it.
        QPointer<MessagingAreaComponent> alive(pane.get());
        const std::string empty1 = file("empty1.txt", "");
        const std::string empty2 = file("empty2.txt", "");
        const std::vector<std::string> many = files(11, "many");
        const std::string ok = file("ok.txt", "ok");
        // A copy of the recorder's hooks with two overrides, layered over the fixture's hooks for
        // this iteration only.
        uihooks::Hooks h = desk.hooks();
        auto gone = [this] { pane.reset(); };
        h.getOpenFileNames = [&, gone](QWidget*, const QString& caption, const QString&, const QString&) {
            // AddPicker is told apart by its caption, so the first picker still answers ok.
            if (when == GoesIn::Picker || (when == GoesIn::AddPicker && caption.startsWith("Select Files to Add"))) {
                gone();
                return paths({ok});
            }
            // Two empty files raise zero-size warnings, and 11 files exceed the limit; the first
            // message box then destroys the pane.
            if (when == GoesIn::ZeroSizeWarning) return paths({empty1, empty2, ok});
            if (when == GoesIn::LimitNotice) return paths(many);
            return paths({ok});
        };
        h.messageBox = [&, gone](QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                 QMessageBox::StandardButtons) {
            gone();
            return QMessageBox::Ok;
        };
        uihooks::ScopedHooks inner(h);
        // Inside the dialog (when it opens): more files, or a send whose file vanished.
        QTimer::singleShot(0, &host.window, [&] {
            if (!alive || !alive->getSelectedFilesDialog()) return;
            if (when == GoesIn::AddPicker) {
                alive->getSelectedFilesDialog()->findChild<QPushButton*>("add")->click();
            } else if (when == GoesIn::SendWarning) {
                // Truncating ok to zero bytes makes the send fail, and its warning box then
                // destroys the pane.
                std::filesystem::resize_file(ok, 0);
                alive->getSelectedFilesDialog()->findChild<QPushButton*>("send")->click();
            }
            // Rejecting any dialog still open lets the flow return in the remaining cases.
            if (alive && alive->getSelectedFilesDialog()) alive->getSelectedFilesDialog()->reject();
        });
        alive->onAttachFileClicked();
        // Runs pending deletions, so alive and activeModalWidget reflect what is really left.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
        EXPECT_TRUE(host.sentFiles.empty());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// One file is exactly one byte under 2^31 bytes and the other is exactly 2^31; only the first is
// accepted.
TEST_F(Attachments, FilesAboveTheSizeLimitAreRefused) {
    const std::string atLimit = file("limit.bin", "");
    const std::string above = file("above.bin", "");
    // Sparse: no disk space is used.
    std::filesystem::resize_file(atLimit, 2147483647ULL);
    std::filesystem::resize_file(above, 2147483648ULL);
    attach(paths({atLimit, above}), [&] { EXPECT_EQ(rows(), 1); });
    ASSERT_EQ(pane->getSelectedFiles().size(), 1);
    EXPECT_TRUE(pane->getSelectedFiles()[0].endsWith("limit.bin"));
    EXPECT_EQ(boxTexts(), (std::vector<QString>{"File \"above.bin\" is larger than 2 GB and will be ignored."}));
}

// A chosen file's name reads as it is: no markup in the tool tip, no hidden characters in the row or the warning.
TEST_F(Attachments, FileNamesShowLiterallyWithoutHiddenCharacters) {
    // The escapes in these names must not appear in the row, the label or the warning, while the
    // markup-like text stays as typed.
    const std::string hostile = file("<b>x<b>&amp;\u202Egpj.exe", "content");
    const std::string empty = file("<img src=x>\u2066.txt", "");
    QString rowText, shownName, tip;
    attach(paths({hostile, empty}), [&] {
        for (SelectedFileRow* row : pane->getSelectedFilesDialog()->findChildren<SelectedFileRow*>())
            if (row->fullText().contains("gpj")) {
                rowText = row->accessibleName();
                shownName = row->nameLabel()->text();
                tip = row->toolTip();
                EXPECT_EQ(row->nameLabel()->textFormat(), Qt::PlainText);
            }
    });
    // "7 bytes" is the length of "content".
    EXPECT_EQ(rowText.toStdString(), "<b>x<b>&amp;gpj.exe (7 bytes)");
    EXPECT_EQ(shownName.toStdString(), "<b>x<b>&amp;gpj.exe");
    QTextDocument rendered;
    // Rendering the tool tip as HTML must give back the literal path, so any markup in the name
    // has to be escaped there.
    rendered.setHtml(tip);
    EXPECT_EQ(rendered.toPlainText().toStdString(), (tmp() / "src" / "<b>x<b>&amp;gpj.exe").string());
    EXPECT_EQ(boxTexts(), (std::vector<QString>{"File \"<img src=x>.txt\" has zero size and will be ignored."}));
}

// Rows start at the left edge with their icons in one column; a long name is elided, and the dialog keeps its width.
TEST_F(Attachments, RowsAreLeftAlignedAndLongNamesElidedWithoutWideningTheDialog) {
    const std::string shortName = file("a.txt", "a");
    const std::string picture = this->picture("holiday.png", 8, 8);
    // 96 and 204 characters long, both over the 60-character threshold checked below; a.txt and
    // holiday.png are under it.
    const std::string longWords = file(std::string(20, 'w') + " with words " + std::string(60, 'v') + ".txt", "b");
    const std::string unbroken = file(std::string(200, 'n') + ".pdf", "c");
    for (Theme theme : {Theme::DARK, Theme::LIGHT}) {
        SCOPED_TRACE(theme == Theme::DARK ? "dark" : "light");
        makePane(theme);
        int widthBefore = 0;
        attach(paths({shortName, picture}), [&] {
            QDialog* dialog = pane->getSelectedFilesDialog();
            // Lets the dialog settle its layout before the width is measured.
            QCoreApplication::processEvents();
            widthBefore = dialog->width();
            desk.pickerAnswers.push_back(paths({longWords, unbroken}));
            button("add")->click();
            // The dialog adjusts its size on the next turn of the event loop.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(dialog->width(), widthBefore);
            EXPECT_LE(dialog->sizeHint().width(), widthBefore);

            const auto rows = dialog->findChildren<SelectedFileRow*>();
            ASSERT_EQ(rows.size(), 4);
            std::set<int> iconLefts;
            for (SelectedFileRow* row : rows) {
                SCOPED_TRACE(row->nameLabel()->fullText().left(30).toStdString());
                const QPoint icon = row->iconLabel()->mapTo(dialog, QPoint(0, 0));
                iconLefts.insert(icon.x());
                EXPECT_LE(row->iconLabel()->x(), 20) << "the icon is not at the row's left edge";
                // The name follows the icon, and the size is not pushed out of the row.
                EXPECT_LT(row->iconLabel()->geometry().right(), row->nameLabel()->x());
                EXPECT_TRUE(row->rect().contains(row->sizeLabel()->geometry()));
                EXPECT_TRUE(row->rect().contains(row->nameLabel()->geometry()));
                const QLabel* name = row->nameLabel();
                EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->contentsRect().width());
                const bool isLong = row->nameLabel()->fullText().size() > 60;
                // The ellipsis U+2026 appears only in names longer than 60 characters.
                EXPECT_EQ(name->text().contains(QChar(0x2026)), isLong);
                // Whole in the tool tip and the accessible name.
                QTextDocument tip;
                tip.setHtml(row->toolTip());
                EXPECT_TRUE(tip.toPlainText().contains(row->nameLabel()->fullText()));
                EXPECT_TRUE(row->accessibleName().startsWith(row->nameLabel()->fullText()));
            }
            EXPECT_EQ(iconLefts.size(), 1u) << "icons are not in one column";
            // Every remove button needs an accessible name.
            for (ButtonIcon* remove : dialog->findChildren<ButtonIcon*>()) EXPECT_FALSE(remove->accessibleName().isEmpty());
        });
        EXPECT_TRUE(insideRan);
        EXPECT_GE(widthBefore, 500);
        // Reset so that the next theme's check proves that its own callback ran.
        insideRan = false;
    }
}

TEST_F(Attachments, NoChoiceOpensNoDialog) {
    // The recorder has no queued answer, so the picker returns nothing and no dialog is created.
    pane->onAttachFileClicked();
    EXPECT_EQ(pane->getSelectedFilesDialog(), nullptr);
    EXPECT_EQ(desk.pickerCaptions, (std::vector<QString>{"Select Files"}));
}

}  // namespace
