// The Options dialog: the preferences of the main settings record on five
// pages. What the command re-applies after OK is in cmdview.cpp
// (options_reapply); the rest is read where it is used.
#include "app/options.h"

#include "app/keys.h"
#include "app/settings.h"
#include "app/notice.h"
#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "ui/optionpages.h"

#include <climits>
#include <vector>

namespace {

// These values index the pages array in options_dialog, so both lists must keep the same order:
// PAGE_HISTORY is 2, and pages[2] is "History and Recovery".
enum : u8 { PAGE_TABLET, PAGE_KEYBOARD, PAGE_HISTORY, PAGE_ENVIRONMENT, PAGE_PREFERENCE };

// The page last shown, for the whole run.
u32 page_last_shown;

// The pen input API as one choice: 0 WinTab, 1 WinTab the first
// generation's way, 2 the Windows API; the core count as a number.
u8 api_choice;
// Held as i32 because a number item edits through an i32 pointer; options_dialog loads it from
// numcores and casts it back to u8 after OK.
i32 cores_used;

// The store locations as shown (expanded), and the new one's item.
wchar_t location_current[260], location_new[260];
// Set by build and used by location_accept to find the edit field; -1 until the first build.
i32 location_item = -1;

// Collects the dialog's items in display order. Each method stamps the current page on its item
// and returns the item's index, which later items pass as needs or needs_either to name the item
// they depend on; -1 means no dependency. Items hold pointers to the values they edit, not copies,
// so those values must outlive the dialog run.
struct Builder {
    std::vector<OptionItem> items;
    u8 page = 0;
    i32 heading(const wchar_t* text) { return add({page, OPTION_HEADING, text, nullptr, 0, nullptr, 0, 0, false, -1, -1}); }
    i32 check(const wchar_t* text, u8* byte, i32 needs = -1, i32 needs_either = -1)
    {
        return add({page, OPTION_CHECK, text, byte, 0, nullptr, 0, 0, false, needs, needs_either});
    }
    // Radios given the same byte form one choice, and each brings the value that stands for it, so
    // values within a group must differ.
    i32 radio(const wchar_t* text, u8* byte, u8 value)
    {
        return add({page, OPTION_RADIO, text, byte, value, nullptr, 0, 0, false, -1, -1});
    }
    i32 number(const wchar_t* text, i32* value, i32 low, i32 high, bool negative_high = false, i32 needs = -1,
               i32 needs_either = -1)
    {
        return add({page, OPTION_NUMBER, text, nullptr, 0, value, low, high, negative_high, needs, needs_either});
    }
    // The initializer covers only the members the other kinds share; the buffer, its size in
    // characters and the read-only flag are filled in afterwards.
    i32 text(const wchar_t* label, wchar_t* value, u32 size, bool read_only)
    {
        OptionItem it = {page, OPTION_TEXT, label, nullptr, 0, nullptr, 0, 0, false, -1, -1};
        it.value = value;
        it.text_size = size;
        it.read_only = read_only;
        return add(it);
    }
    // The first item gets index 0. Items are only appended, so an index stays good while the list
    // grows, whereas a pointer into the vector could be invalidated by the next push_back.
    i32 add(const OptionItem& it)
    {
        items.push_back(it);
        return (i32)items.size() - 1;
    }
};

// Never returns 0, so the core count's upper bound cannot fall below its lower bound of 1.
u32 processor_cores()
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
}

// Fills the builder page by page; b.page must be set before the items of that page are added. Most
// items point straight into s, the caller's working copy. The pen choice, the core count and the
// two locations go through file-level variables instead, because the dialog edits them in another
// form than the one stored.
void build(Builder& b, AppSettings& s)
{
    b.page = PAGE_TABLET;
    b.heading(L"Pen Tablet Control API");
    b.radio(L"Use WinTab API", &api_choice, 0);
    b.radio(L"Use WinTab API with Ver.1 Compatible Method", &api_choice, 1);
    b.radio(L"Use Windows API", &api_choice, 2);
    b.heading(L"Coordinate Control Mode (Mainly For Wacom Tablet)");
    b.radio(L"Pen Mode", &s.v1relmodef, 0);
    // The index is kept so that the speed below can be tied to mouse mode.
    const i32 mouse = b.radio(L"Mouse Mode", &s.v1relmodef, 1);
    b.number(L"Move Speed : ", &s.v1relspeed, 20, 200, false, mouse);
    b.heading(L"Minimum Pressure for Brush Stroke");
    b.number(L"Minimum Pressure : ", &s.v1minprs, 0, 100);

    b.page = PAGE_KEYBOARD;
    b.heading(L"Shift Behavior for Selection of Tools and Functions");
    // Both indexes are kept because the drag option and the detection period below serve tool and
    // tool group shifting alike: they pass ts as needs and gs as needs_either.
    const i32 ts = b.check(L"Enable shift behavior for tool selecting", &s.tsenablef);
    const i32 gs = b.check(L"Enable shift behavior for tool group selecting", &s.gsenablef);
    b.check(L"Start shift behavior before the detection when a drag is started", &s.forcetsf, ts, gs);
    b.number(L"Shift Behavior Detection Period (msec) : ", &s.tstime, 0, 5000, true, ts, gs);
    b.heading(L"Selection Behavior for Multiple Tools and Tool Groups Assigned Same Shortcut Key.");
    b.check(L"Switch cyclically between tools assigned the same shortcut key when the key is pressed", &s.tcyclicf);
    b.check(L"Switch cyclically between tool groups assigned the same shortcut key when the key is pressed.",
            &s.gcyclicf);
    b.heading(L"Toggle Behavior for Selection of Tools and Tool Groups");
    b.check(L"Undo the tool selection with a same shortcut key pressing", &s.ttenablef);
    b.check(L"Undo the tool group selection with a same shortcut key pressing", &s.gtenablef);
    b.heading(L"Suppression of Accidental Operation");
    b.number(L"Duration for suppression of modifier keys after using of [Modkey + Key] (msec) : ", &s.igvkftime, 0,
             5000, true);

    b.page = PAGE_HISTORY;
    b.heading(L"History and Recovery");
    const i32 evac = b.check(
        L"To suppress memory usage, evacuate history data to the local disk from main memory", &s.evachisf);
    b.check(L"To recover works from a crash etc., keep recovery points and histories until the expiry", &s.keephisf,
            evac);
    b.check(L"Recover the history when opened a NEV2 file if the history of the save timing is keeping",
            &s.recovhisf);
    // The bounds span the whole i32 range, so they exclude no value, negative ones included.
    b.number(L"The keeping period of recovery point and history that unlinked from NEV2 file (hours) : ", &s.keepper,
             INT_MIN, INT_MAX);

    b.page = PAGE_ENVIRONMENT;
    b.heading(L"Countermeasure when Program is Poor Responsivity");
    // The stored values do not follow the letters: A is 1, B is 0 and C is 2. Reordering the
    // radios must leave these numbers alone, or existing settings would change meaning.
    b.radio(L"A. Assign CPU cores to achieve better response even if the system is under high load (Default)",
            &s.cpuassign, 1);
    b.radio(L"B. Assign CPU cores to achieve the fastest response if the system is not loaded", &s.cpuassign, 0);
    const i32 c = b.radio(L"C. Decrease the number of CPU cores used and assign with an emphasis on responsiveness",
                          &s.cpuassign, 2);
    // Tied to choice C through its index. On a machine reporting 8 processors the range is 1 to 8.
    b.number(L"Number of CPU Cores Used : ", &cores_used, 1, (i32)processor_cores(), false, c);
    b.heading(L"Process Priority : ");
    b.radio(L"Normal (Default)", &s.priority, 0);
    b.radio(L"Above Normal", &s.priority, 1);
    b.radio(L"High", &s.priority, 2);
    b.heading(L"The Store Location of History/Recovery Data and Image File Thumbnails");
    b.text(L"Current Location : ", location_current, 260, true);
    // The limit of 257 is below the 260 characters of both location_new and the buffer in
    // location_accept, so the text fits either.
    location_item = b.text(L"New Location : ", location_new, 257, false);

    b.page = PAGE_PREFERENCE;
    b.heading(L"Common");
    b.check(L"Show the system menu with Alt + Space", &s.altspcf);
    b.check(L"Disable the operation to open a property of an item by double click", &s.nodblclkf);
    b.check(L"Display file system path instead of shell namespace path", &s.fsyspathf);
    b.check(L"Do not hide separated panels when turned off [Show All User Interface Panels]", &s.donthidspf);
    b.check(L"Prevent appearing the translucent frame when move or resize a window with a pen in Windows 11.",
            &s.selfwinposf);
    b.heading(L"FileViewer");
    b.check(L"Browse files and folders using only the file system API", &s.usefsapif);
    b.check(L"Always open the last selected path for [Open]", &s.savoppathf);
    b.check(L"Always open the last selected path for [Export]", &s.savexpathf);
    b.heading(L"Canvas");
    b.number(L"The wait time before hiding the progress bar after canvas saving is complete (msec) : ",
             &s.savendwait, 0, 5000, true);
    b.heading(L"Layer");
    b.check(L"For layer blending modes, use common names instead of NEV dialect", &s.psblnamef);
    b.check(L"Add 'The 8 Special Blending Modes' allowed 'Transparency Shapes Layer' into the blend mode dropdown list",
            &s.tslblmodef);
    b.check(L"Allow processing of invisible layers", &s.allowinvisprof);
    b.check(L"Merge the parent layer of a clipping group to the next layer without merging the group", &s.mrgclipnxtf);
    b.heading(L"View");
    b.check(L"Fit the view scale to the window when reset the position of a view", &s.viewfitwinf);
    b.check(L"Swap zoom-in and zoom-out for mouse wheel on view", &s.invwheelf);
    b.check(L"Zoom in or out by mouse wheel at the center of view always", &s.wheelvcenf);
    b.check(L"Expand the scroll range of view to the same as Ver.1", &s.v1vmrgnf);
    b.number(L"Minimum width outside of an image when reset the position of a view : ", &s.viewminmrgn, 0, 1000, true);
    b.heading(L"Navigator");
    b.check(L"Hide the indicator of canvas position in not operating navigator", &s.navihideindf);
    b.heading(L"Color");
    b.check(L"Change the value scale of HSV/HSL sliders from 0-100 to 0-255 same as Ver.1", &s.v1hsvf);
    b.heading(L"Brush Tools");
    b.check(L"Adjust the feeling of brush stroke end in stabilizer 1-15 to similar to Ver.1", &s.v1tabfltf);
    b.check(L"Put the brush circle at stabilized coordinate", &s.delaybcf);
    b.check(L"Display the brush circle in the true painting size", &s.truszbcf);
    b.check(L"Change brush size relatively with [Ctrl + Alt + Drag]", &s.relbrszf);
    b.check(L"Disable the function that connect the previous stroke end and the current stroke head with holding "
            L"Shift key.",
            &s.disconnf);
    b.check(L"Disable the function that restrict the stroke direction to horizontal or vertical with holding Shift "
            L"key.",
            &s.disrsthvf);
}

// The new store location must lie on a local fixed drive: history data and
// thumbnails are written there all the time.
bool location_accept(HWND dialog, void*)
{
    // Reads the text from the dialog itself through location_item, so build must have run before
    // this is called.
    wchar_t typed[260];
    option_pages_text(dialog, (u32)location_item, typed, 260);
    // An empty path is refused as well as a remote one, and both get the same message. Any nonzero
    // answer from filepath_is_remote counts as a refusal.
    if (typed[0] && filepath_is_remote(typed) == 0) return true;
    err_message_box(dialog,
                    app_text(L"OptErr_UsrLocNotLocal",
                             L"[The Store Location of History Data and Image File Thumbnails] in [Environment] page is "
                             L"not a path in a local drive."),
                    proc_env.app_title, MB_ICONERROR | MB_OK);
    return false;
}

} // namespace

// Loads the settings into a working copy and the file-level variables, builds the items over them,
// runs the pages, and writes everything back only when the result is 1. The items point into
// edited, so it and the builder must stay alive until option_pages_run returns.
int options_dialog(HWND owner)
{
    // Leaves before anything is loaded, with the same result as Cancel, so the caller needs no
    // separate case.
    if (keys_hold_active()) return 2;
    // The dialog edits a copy: Cancel leaves the settings as they were.
    AppSettings edited = app_settings;
    // Folds two flags into one radio value, with usertsf taking precedence: if both flags are set
    // the choice is 2, and OK then stores v1wintabf as 0.
    api_choice = edited.usertsf ? 2 : edited.v1wintabf ? 1 : 0;
    // When a location cannot be expanded, the stored text is shown as it is, so the field still
    // has the setting's content.
    if (filepath_expand(app_usrloc.curusrloc, location_current) != 0)
        wsb_copy(location_current, 260, app_usrloc.curusrloc);
    if (filepath_expand(app_usrloc.newusrloc, location_new) != 0) wsb_copy(location_new, 260, app_usrloc.newusrloc);
    cores_used = edited.numcores;
    Builder b;
    build(b, edited);
    // One title per PAGE_ value, in the same order.
    static const wchar_t* const pages[] = {L"Pen Tablet", L"Keyboard Operation", L"History and Recovery",
                                           L"Environment", L"Preference"};
    const int r = option_pages_run(owner, app_text(L"Option_Title", L"Options"), pages,
                                   NEV_COUNTOF(pages), b.items.data(), (u32)b.items.size(), &page_last_shown,
                                   location_accept, nullptr);
    // Nothing has been written to the settings yet. The file-level variables may hold abandoned
    // edits, but the next opening loads them afresh.
    if (r != 1) return r;
    // Kept with the shorthand of its special folder; used from the next start.
    wchar_t shortened[FILEPATH_MAX];
    // Contracted in a larger buffer first and then copied into the 260-character setting. Only
    // newusrloc changes; curusrloc keeps naming the location in use during this run.
    filepath_contract(location_new, shortened);
    wsb_copy(app_usrloc.newusrloc, 260, shortened);
    edited.numcores = (u8)cores_used;
    // Splits the radio value back into the two flags: 0 clears both, 1 sets only v1wintabf, 2 sets
    // only usertsf. At most one is ever set here.
    edited.usertsf = api_choice == 2;
    edited.v1wintabf = api_choice == 1;
    app_settings = edited;
    return 1;
}
