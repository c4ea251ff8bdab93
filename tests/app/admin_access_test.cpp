// Administrator access: the logon task's definition, the elevated step's
// argument and what the tray says of its outcome, the protected folder's
// place, the device copy both ways, and the menu's exclusive rules.
#include <gtest/gtest.h>

#include "app/admin_access.h"
#include "app/tray_model.h"

namespace korvex::app {
namespace {

// The text of the one element named `name` (the first one), or "(none)".
std::string element(const std::string& xml, const std::string& name) {
    // Only the first opening tag counts, so for UserId, which occurs twice, this is the first
    // occurrence.
    auto open = xml.find("<" + name + ">");
    if (open == std::string::npos) return "(none)";
    // Skips the tag itself, the name plus its two angle brackets, e.g. 10 characters for
    // "<Priority>". With no closing tag, substr takes the rest of the text.
    open += name.size() + 2;
    return xml.substr(open, xml.find("</" + name + ">", open) - open);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Searching again from at + 1 counts overlapping matches too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(LogonTaskDefinition, EveryFieldTheDefaultsGetWrong) {
    const std::string xml = logon_task_xml("C:\\Program Files\\Korvex\\korvex-host.exe", "S-1-5-21-1-2-3-1001");
    struct Field {
        const char* name;
        const char* value;
    };
    // Each expected value is compared with the first element of that name, and the streamed name
    // tells which field failed.
    const Field fields[] = {
        {"UserId", "S-1-5-21-1-2-3-1001"},          // the trigger: this user's log-on only
        {"LogonType", "InteractiveToken"},
        {"RunLevel", "HighestAvailable"},
        {"MultipleInstancesPolicy", "IgnoreNew"},    // never a second host
        {"DisallowStartIfOnBatteries", "false"},
        {"StopIfGoingOnBatteries", "false"},         // unplugging must not kill it with keys held
        {"ExecutionTimeLimit", "PT0S"},              // no 72-hour limit
        {"Priority", "5"},                           // normal, not the default below-normal 7
        {"Command", "C:\\Program Files\\Korvex\\korvex-host.exe"},  // absolute, unquoted in XML
        {"Arguments", "--background"},
    };
    for (const auto& f : fields) EXPECT_EQ(element(xml, f.name), f.value) << f.name;
    EXPECT_EQ(count(xml, "<LogonTrigger>"), 1u);
    EXPECT_EQ(count(xml, "<UserId>S-1-5-21-1-2-3-1001</UserId>"), 2u);  // trigger and principal
    // rfind with start 0 can only match at position 0, so this checks that the XML begins with the
    // UTF-16 declaration.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", 0), 0u);

    // Markup in a path stays text.
    const std::string odd = logon_task_xml("C:\\A&B <x>\\'k\".exe", "S-1");
    // All five markup characters in the command path come out as entities.
    EXPECT_EQ(element(odd, "Command"), "C:\\A&amp;B &lt;x&gt;\\&apos;k&quot;.exe");

    // The arguments name the task and the XML file and end with /F; the path stays one element
    // despite any spaces.
    EXPECT_EQ(logon_task_create_xml_arguments("C:\\ProgramData\\Korvex\\S-1\\logon_task.xml"),
              (std::vector<std::string>{"/Create", "/TN", "KorvexHost", "/XML",
                                        "C:\\ProgramData\\Korvex\\S-1\\logon_task.xml", "/F"}));
}

TEST(AdminStep, ArgumentsAndWhatTheTraySays) {
    using Args = std::vector<std::string>;
    // Only the exact forms --admin-access=on and --admin-access=off give a value; the bare flag,
    // other flags or no arguments give nullopt.
    EXPECT_EQ(admin_access_step_requested(Args{"--admin-access=on"}), true);
    EXPECT_EQ(admin_access_step_requested(Args{"--background", "--admin-access=off"}), false);
    EXPECT_EQ(admin_access_step_requested(Args{"--background"}), std::nullopt);
    EXPECT_EQ(admin_access_step_requested(Args{"--admin-access"}), std::nullopt);
    EXPECT_EQ(admin_access_step_requested(Args{}), std::nullopt);

    // When the step was neither declined nor ended with a nonzero status, there is no message,
    // whichever way the step went.
    EXPECT_EQ(admin_step_message(true, false, 0), "");
    EXPECT_EQ(admin_step_message(false, false, 0), "");
    struct Case {
        bool on;
        bool declined;
        unsigned long status;
        const char* starts;
        const char* mentions;
    };
    // Declining names the refusal; statuses 20 to 24 each map to their own reason, and any other
    // status is quoted, as 1 is here.
    const Case cases[] = {
        {true, true, 0, "Administrator access was not turned on", "declined"},
        {false, true, 0, "Administrator access was not turned off", "declined"},
        {true, false, 20, "Administrator access was not turned on", "administrator rights"},
        {true, false, 21, "Administrator access was not turned on", "Program Files"},
        {true, false, 22, "Administrator access was not turned on", "ProgramData"},
        {false, false, 23, "Administrator access was not turned off", "paired devices"},
        {true, false, 24, "Administrator access was not turned on", "Task Scheduler"},
        {true, false, 1, "Administrator access was not turned on", "exit status 1"},
    };
    for (const auto& c : cases) {
        std::string text = admin_step_message(c.on, c.declined, c.status);
        // rfind at 0 is a prefix test; the second check only needs the reason somewhere in the
        // text.
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
        EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
    }
}

TEST(AdminStep, ProtectedFolderIsPerUserUnderProgramData) {
    EXPECT_EQ(admin_data_dir("C:\\ProgramData", "S-1-5-21-1-2-3-1001"), "C:\\ProgramData\\Korvex\\S-1-5-21-1-2-3-1001");
    // A trailing separator on the base folder is not doubled.
    EXPECT_EQ(admin_data_dir("C:\\ProgramData\\", "S-1-5-18"), "C:\\ProgramData\\Korvex\\S-1-5-18");
}

TEST(AdminStep, WhatRightsLetTheUnelevatedUserChangeTheProgram) {
    struct Case {
        const char* what;
        std::uint32_t granted;
        bool file, folder;
    };
    // Masks are mostly tested one right at a time, with the case text naming it. Read and run,
    // list, traverse, read attributes and synchronize never allow a change. Delete child allows
    // one only on a folder, since only a folder has children to delete.
    const Case cases[] = {
        {"nothing", 0, false, false},
        {"read and run (Users on Program Files)", 0x001200A9, false, false},
        {"read, list and traverse", 0x00120089 | 0x20, false, false},
        {"write data / add a file", 0x2, true, true},
        {"append data / add a subfolder", 0x4, true, true},
        {"delete child: only a folder's", 0x40, false, true},
        {"delete", 0x10000, true, true},
        {"change permissions", 0x40000, true, true},
        {"take ownership", 0x80000, true, true},
        {"full control (an owner's folder in the profile)", 0x001F01FF, true, true},
        {"generic write", 0x40000000, true, true},
        {"generic all", 0x10000000, true, true},
        {"read attributes and synchronize", 0x00100080, false, false},
    };
    for (const auto& c : cases) {
        // The second argument says whether the object is a folder; in these cases the two answers
        // differ only for delete child.
        EXPECT_EQ(access_allows_change(c.granted, false), c.file) << c.what;
        EXPECT_EQ(access_allows_change(c.granted, true), c.folder) << c.what;
    }
}

PairedClientRecord device(std::string id, std::uint64_t paired, std::uint64_t seen, std::string key = "aa") {
    PairedClientRecord r;
    r.client_id = std::move(id);
    // The name derives from the id, and the key defaults to "aa" so that cases which do not care
    // about it stay short.
    r.device_name = "Phone " + r.client_id;
    r.ed25519_public_key_hex = std::move(key);
    r.paired_at_unix = paired;
    r.last_seen_unix = seen;
    return r;
}

std::vector<std::string> ids_and_keys(const std::vector<PairedClientRecord>& list) {
    std::vector<std::string> out;
    // Id, key and last-seen time sit side by side, so each expected string shows which copy of a
    // record survived.
    for (const auto& r : list) out.push_back(r.client_id + ":" + r.ed25519_public_key_hex + "@" + std::to_string(r.last_seen_unix));
    return out;
}

TEST(AdminStep, DevicesCopyBothWaysWithNothingLostOrTwice) {
    struct Case {
        const char* what;
        std::vector<PairedClientRecord> into, from;
        std::vector<std::string> result;
        std::size_t changed;
    };
    // merge_devices returns how many records it added or changed. A record with a later pairing
    // time replaces the other whole and keeps its place; with equal pairing times, only a later
    // last-seen time is taken.
    const Case cases[] = {
        {"into an empty folder", {}, {device("a", 1, 5), device("b", 2, 6)}, {"a:aa@5", "b:aa@6"}, 2},
        {"nothing to copy", {device("a", 1, 5)}, {}, {"a:aa@5"}, 0},
        {"the same devices again", {device("a", 1, 5)}, {device("a", 1, 5)}, {"a:aa@5"}, 0},
        {"one on each side", {device("a", 1, 5)}, {device("b", 2, 6)}, {"a:aa@5", "b:aa@6"}, 1},
        {"re-paired on the other side: the newer key wins, in place",
         {device("a", 1, 5), device("c", 1, 1)}, {device("a", 9, 9, "bb")}, {"a:bb@9", "c:aa@1"}, 1},
        {"re-paired here: the older copy does not come back",
         {device("a", 9, 9, "bb")}, {device("a", 1, 5)}, {"a:bb@9"}, 0},
        {"same pairing seen later there", {device("a", 1, 5)}, {device("a", 1, 8)}, {"a:aa@8"}, 1},
        {"same pairing seen later here", {device("a", 1, 8)}, {device("a", 1, 5)}, {"a:aa@8"}, 0},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, since merge_devices changes its first argument.
        auto into = c.into;
        EXPECT_EQ(merge_devices(into, c.from), c.changed) << c.what;
        EXPECT_EQ(ids_and_keys(into), c.result) << c.what;
    }
    // There and back: what was paired while elevated reaches the user's
    // folder, and copying again changes nothing.
    std::vector<PairedClientRecord> user{device("a", 1, 5)};
    std::vector<PairedClientRecord> admin;
    merge_devices(admin, user);
    admin.push_back(device("elevated", 3, 3));
    // The elevated device is the one new record going back; a second merge changes nothing, so
    // repeated copies never duplicate.
    EXPECT_EQ(merge_devices(user, admin), 1u);
    EXPECT_EQ(merge_devices(user, admin), 0u);
    EXPECT_EQ(ids_and_keys(user), (std::vector<std::string>{"a:aa@5", "elevated:aa@3"}));
}

const MenuItem& find_item(const TrayMenu& menu, std::string_view starts) {
    for (const auto& item : menu.items)
        if (item.text.rfind(starts, 0) == 0) return item;
    // A missing item fails the test but returns a static blank item, so the checks after it run
    // instead of crashing.
    static const MenuItem none{};
    ADD_FAILURE() << "no item " << starts;
    return none;
}

TEST(AdminStep, MenuKeepsStartOnLoginAndAdministratorAccessExclusive) {
    host::HostStatus status;
    status.host_name = "PC";
    struct Case {
        const char* what;
        StartupState startup;
        bool login_checked, login_disabled;
        const char* admin_text;
        bool admin_checked, admin_disabled;
    };
    // The StartupState initialisers are positional; the case names say which ones each case sets.
    const Case cases[] = {
        {"neither", {false, false}, false, false, "Run with Administrator Access (Control Admin Windows)", false,
         false},
        {"Run value only", {true, false}, true, false, "Run with Administrator Access (Control Admin Windows)", false,
         false},
        {"task: login shows checked and cannot be chosen", {false, true}, true, true,
         "Run with Administrator Access (Control Admin Windows)", true, false},
        {"step running", {false, false, AdminAvailability::Available, true}, false, false,
         "Run with Administrator Access (Control Admin Windows)", false, true},
        {"standard account", {true, false, AdminAvailability::StandardAccount}, true, false,
         "Run with Administrator Access (needs an administrator account)", false, true},
    };
    for (const auto& c : cases) {
        // Each case builds the menu from the same status and only its own startup state.
        TrayMenu menu = build_tray_menu(status, c.startup);
        const MenuItem& login = find_item(menu, "Start on Windows Login");
        EXPECT_EQ(login.checked, c.login_checked) << c.what;
        EXPECT_EQ(login.disabled, c.login_disabled) << c.what;
        const MenuItem& admin = find_item(menu, "Run with Administrator Access");
        EXPECT_EQ(admin.text, c.admin_text) << c.what;
        EXPECT_EQ(admin.checked, c.admin_checked) << c.what;
        EXPECT_EQ(admin.disabled, c.admin_disabled) << c.what;
        // A disabled item's id must not act even if it arrives.
        if (c.login_disabled) {
            // Decoding the start-on-login command against this menu must give no command while
            // that item is disabled.
            EXPECT_EQ(decode_command(kCommandStartOnLogin, menu).kind, TrayCommand::Kind::None) << c.what;
        }
        if (c.startup.admin == AdminAvailability::StandardAccount) {
            // On a standard account the administrator item carries id 0.
            EXPECT_EQ(admin.id, 0) << c.what;
        }
    }
}

}  // namespace
}  // namespace korvex::app
