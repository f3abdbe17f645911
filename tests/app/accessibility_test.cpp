// What screen readers and tests from outside the program see of the window: each control found
// by walking the accessibility tree, with its role and its texts.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <functional>

#include "window_fixture.h"

namespace {

using apptest::WindowTest;

QString nameOf(QAccessibleInterface* node) {
    return node->text(QAccessible::Name);
}

// Depth first, as a reader walks it; the first node for which `match` holds.
QAccessibleInterface* findNode(QAccessibleInterface* node, const std::function<bool(QAccessibleInterface*)>& match) {
    // A null root or child counts as no match, so callers can pass on whatever the tree returns.
    if (!node) return nullptr;
    if (match(node)) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = findNode(node->child(i), match)) return found;
    return nullptr;
}

// A control is known by its name or, where it reads out a text of its own, by its description.
QAccessibleInterface* control(QAccessibleInterface* root, const QString& instance) {
    // The search starts at the root itself and meets a parent before its children, so the
    // outermost node of that name or description wins.
    return findNode(root, [&](QAccessibleInterface* n) {
        return nameOf(n) == instance || n->text(QAccessible::Description) == instance;
    });
}

// Names in the same depth-first order as findNode, without the node's own. Unlike findNode it does
// not check for null: the node and its children must exist.
QStringList namesBelow(QAccessibleInterface* node) {
    QStringList names;
    for (int i = 0; i < node->childCount(); ++i) {
        names << nameOf(node->child(i));
        names << namesBelow(node->child(i));
    }
    return names;
}

class Accessibility : public WindowTest {
protected:
    // The set-up uses EXPECT, since a failed ASSERT returns from the function and a constructor
    // does not allow that.
    Accessibility() {
        form().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form()));
        openFolder(sample.path());
        QTest::qWait(20);  // the lists lay out their new items later
        // Qt keeps ownership of the interface, so the fixture holds a plain pointer and does not
        // delete it.
        root = QAccessible::queryAccessibleInterface(&form());
    }
    dbtest::SampleFolder sample;
    QAccessibleInterface* root = nullptr;
};

TEST_F(Accessibility, EveryControlIsFoundWithItsRole) {
    // The calls below dereference root, so a missing one has to end the test here.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->role(), QAccessible::Window);
    EXPECT_EQ(nameOf(root), form().windowTitle());
    const std::pair<const char*, QAccessible::Role> controls[] = {
        {"MainMenu1", QAccessible::MenuBar},
        {"StatusBar1", QAccessible::StatusBar},
        {"ListView1", QAccessible::Tree},
        {"ListView2", QAccessible::Tree},
        {"Splitter1", QAccessible::Splitter},
        {"Splitter2", QAccessible::Splitter},
        {"PageControl1", QAccessible::Client},
        {"DBGrid1", QAccessible::Table},
        {"DBNavigator1", QAccessible::Client},
        {"Memo1", QAccessible::EditableText},
        {"SpeedButton1", QAccessible::Button},
        {"StatusBar1.Panels[0]", QAccessible::StaticText},
        {"StatusBar1.Panels[1]", QAccessible::StaticText},
    };
    for (const auto& [instance, role] : controls) {
        QAccessibleInterface* node = control(root, instance);
        // A missing control ends the test, as its role cannot be read; a wrong role is noted and
        // the loop goes on.
        ASSERT_NE(node, nullptr) << instance;
        EXPECT_EQ(node->role(), role) << instance;
    }
}

TEST_F(Accessibility, TextsAreReadable) {
    // The name here differs from the instance, so control() can have found this list by its
    // description alone. The same holds for the texts checked next.
    EXPECT_EQ(nameOf(control(root, "ListView1")), "テーブル");
    EXPECT_EQ(nameOf(control(root, "ListView2")), "項目");
    EXPECT_EQ(nameOf(control(root, "SpeedButton1")), "実行");
    EXPECT_EQ(nameOf(control(root, "StatusBar1.Panels[0]")), QChar(0x3000) + QString("3 Tables"));
    // namesBelow leaves out the list's own name, so the "テーブル" expected here must come from a node
    // inside the list, beside the three sample tables.
    const QStringList tables = namesBelow(control(root, "ListView1"));
    for (const char* table : {"テーブル", "Empty", "Items", "Keyed"})
        EXPECT_TRUE(tables.contains(table)) << table << " in " << tables.join("|").toStdString();
    const QStringList menus = namesBelow(control(root, "MainMenu1"));
    EXPECT_TRUE(menus.contains("ファイル"));
    EXPECT_TRUE(menus.contains("SQL"));
    const QStringList tabs = namesBelow(control(root, "PageControl1"));
    EXPECT_TRUE(tabs.contains("データ"));
    EXPECT_TRUE(tabs.contains("SQL"));

    form().Memo1->setPlainText("select * from Items");
    QAccessibleInterface* memo = control(root, "Memo1");
    ASSERT_NE(memo->textInterface(), nullptr);
    // What the user typed is read through the text interface over its full character count, not
    // through the node's name.
    EXPECT_EQ(memo->textInterface()->text(0, memo->textInterface()->characterCount()), "select * from Items");
}

}  // namespace
