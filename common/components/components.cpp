/*
 * Keeps components in ownership trees, fires timers against a manually advanced clock, records
 * drawing figures and holds registries for bitmaps and palette pages. Program-wide state lives in
 * function-local statics built at first use, so other modules can register during their own static
 * initialization. A timer joins the service's list when constructed and leaves it when stopped or
 * destroyed; Advance picks the next due timer from that list and calls its handler.
 */
#include "components.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <map>

namespace components
{

TComponent::TComponent(TComponent *owner_)
{
    if (owner_ != nullptr) {
        owner_->InsertComponent(this);
    }
}

TComponent::TComponent(TComponent *owner_, const std::string &class_name) : TComponent(owner_)
{
    given_class_name = class_name;
}

TComponent::~TComponent()
{
    // Last joined goes first; each one takes itself out of the list.
    while (!owned.empty()) {
        // The deleted component's destructor calls RemoveComponent on this owner, which is what
        // shortens the list and ends the loop.
        delete owned.back();
    }
    if (owner != nullptr) {
        owner->RemoveComponent(this);
    }
}

std::string TComponent::ClassName() const
{
    return given_class_name.empty() ? std::string("TComponent") : given_class_name;
}

void TComponent::InsertComponent(TComponent *component)
{
    assert(component != nullptr && component != this);
    // A component has at most one owner, so it leaves the old one first; inserting it again under
    // the same owner moves it to the end of the list.
    if (component->owner != nullptr) {
        component->owner->RemoveComponent(component);
    }
    component->owner = this;
    owned.push_back(component);
}

void TComponent::RemoveComponent(TComponent *component)
{
    // A component that this owner does not hold is left alone, its owner pointer included.
    auto it = std::find(owned.begin(), owned.end(), component);
    if (it != owned.end()) {
        owned.erase(it);
        component->owner = nullptr;
    }
}

TComponent *TComponent::FindComponent(const std::string &name) const
{
    for (TComponent *c : owned) {
        // An empty name matches nothing, although unnamed components have one. Only direct
        // children are searched, and the first to have joined wins.
        if (!name.empty() && c->Name == name) {
            return c;
        }
    }
    return nullptr;
}

int FontHeightOfSize(int size)
{
    // In integers: ceil(size * 96 * 12 / (72 * 10)).
    long long num = (long long)size * 96 * 12;
    long long den = 72 * 10;
    // Adding den - 1 rounds a positive size up: size 8 gives 9216 / 720 = 12.8, so 13, while size
    // 10 gives exactly 16.
    return (int)((num + den - 1) / den);
}

TTimerService &TimerService()
{
    static TTimerService service;
    return service;
}

void TTimerService::add(TTimer *timer)
{
    if (std::find(timers.begin(), timers.end(), timer) == timers.end()) {
        timers.push_back(timer);
    }
}

void TTimerService::remove(TTimer *timer)
{
    timers.erase(std::remove(timers.begin(), timers.end(), timer), timers.end());
}

int TTimerService::Advance(int64_t ms)
{
    const int64_t target = now + std::max<int64_t>(ms, 0);
    int fired = 0;
    for (;;) {
        // The list is searched again after every handler: a handler may stop, start or
        // destroy any timer.
        TTimer *next = nullptr;
        for (TTimer *t : timers) {
            // The strict comparison lets the earlier entry in the list win when two timers are due
            // at the same time.
            if (t->due <= target && (next == nullptr || t->due < next->due)) {
                next = t;
            }
        }
        if (next == nullptr) {
            break;
        }
        // A nested Advance in a handler may already have carried now past this due time.
        now = std::max(now, next->due);
        // The due time moves on before the handler runs, so a nested Advance does not fire this
        // period again and a SetInterval in the handler has the last word. With interval 1000
        // started at 0, Advance(2500) fires at 1000 and 2000, leaves due at 3000 and answers 2.
        next->due += next->interval;
        ++fired;
        if (next->OnTimer) {
            // The copy keeps the function alive while it runs, even if the handler replaces
            // OnTimer or destroys the timer.
            TNotifyEvent handler = next->OnTimer;
            handler(next);
        }
    }
    now = std::max(now, target);
    return fired;
}

TTimer::TTimer(TComponent *owner_) : TComponent(owner_)
{
    restart();
}

TTimer::~TTimer()
{
    TimerService().remove(this);
}

void TTimer::restart()
{
    // An interval of 0 must stay out of the list: its due time would never move on and Advance
    // would loop forever.
    if (enabled && interval > 0) {
        due = TimerService().Now() + interval;
        TimerService().add(this);
    } else {
        TimerService().remove(this);
    }
}

void TTimer::SetEnabled(bool value)
{
    if (value != enabled) {
        enabled = value;
        restart();
    }
}

void TTimer::SetInterval(unsigned value)
{
    interval = value;
    restart();
}

void TRecordingCanvas::record(Kind kind, const TRect &rect, const std::string &text)
{
    figures.push_back(
        Figure{kind, rect, Pen.Color, Pen.Width, Brush.Color, Brush.Style, Font.Color, text});
}

void TRecordingCanvas::Line(int x1, int y1, int x2, int y2)
{
    record(Line_, Rect(x1, y1, x2, y2));
}
void TRecordingCanvas::Rectangle(int l, int t, int r, int b)
{
    record(Rectangle_, Rect(l, t, r, b));
}
void TRecordingCanvas::Ellipse(int l, int t, int r, int b)
{
    record(Ellipse_, Rect(l, t, r, b));
}
void TRecordingCanvas::FillRect(const TRect &rect)
{
    record(FillRect_, rect);
}
void TRecordingCanvas::DrawFocusRect(const TRect &rect)
{
    record(FocusRect_, rect);
}
void TRecordingCanvas::TextOut(int x, int y, const std::string &text)
{
    record(Text_, Rect(x, y, x, y), text);
}
void TRecordingCanvas::Draw(int x, int y, const std::string &resource)
{
    int w = 0, h = 0;
    if (BitmapResourceSize(resource, w, h)) {
        record(Bitmap_, Rect(x, y, x + w, y + h), resource);
    }
}

namespace
{

std::map<std::string, std::vector<std::string>> &bitmap_resources()
{
    static std::map<std::string, std::vector<std::string>> resources;
    return resources;
}

} // namespace

void RegisterBitmapResource(const std::string &name, std::vector<std::string> xpm)
{
    // A name registered again gets its lines replaced; a pointer from FindBitmapResource stays
    // valid and then shows the new lines.
    bitmap_resources()[name] = std::move(xpm);
}

const std::vector<std::string> *FindBitmapResource(const std::string &name)
{
    auto it = bitmap_resources().find(name);
    return it == bitmap_resources().end() ? nullptr : &it->second;
}

bool BitmapResourceSize(const std::string &name, int &width, int &height)
{
    width = height = 0;
    const std::vector<std::string> *xpm = FindBitmapResource(name);
    // The header is parsed into locals so that a half-read or non-positive one, such as "16 0",
    // leaves the outputs at 0.
    int w = 0, h = 0;
    if (xpm == nullptr || xpm->empty() || std::sscanf(xpm->front().c_str(), "%d %d", &w, &h) != 2 ||
        w <= 0 || h <= 0) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

TApplication &Application()
{
    static TApplication application;
    return application;
}

void MessageBeep(unsigned type)
{
    Application().beeps.push_back(type);
    if (Application().Sounder) {
        Application().Sounder(type);
    }
}

TScreen::TScreen()
{
    Fonts.Add("Arial");
    Fonts.Add("Courier New");
    Fonts.Add("MS Sans Serif");
    Fonts.Add("Tahoma");
    Fonts.Add("Times New Roman");
}

TScreen &Screen()
{
    static TScreen screen;
    return screen;
}

namespace
{
struct PaletteEntry {
    std::string page;
    std::string class_name;
};
std::vector<PaletteEntry> &palette()
{
    static std::vector<PaletteEntry> entries;
    return entries;
}
} // namespace

void RegisterComponents(const std::string &page, const std::vector<std::string> &class_names)
{
    for (const std::string &name : class_names) {
        auto &entries = palette();
        // Dropping the old entry first keeps each class in the list once, so RegisteredPage can
        // stop at its first match; a class registered again also moves to the end of the order.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const PaletteEntry &e) { return e.class_name == name; }),
                      entries.end());
        entries.push_back(PaletteEntry{page, name});
    }
}

std::vector<std::string> RegisteredComponents(const std::string &page)
{
    std::vector<std::string> names;
    for (const PaletteEntry &e : palette()) {
        if (e.page == page) {
            names.push_back(e.class_name);
        }
    }
    return names;
}

std::string RegisteredPage(const std::string &class_name)
{
    for (const PaletteEntry &e : palette()) {
        if (e.class_name == class_name) {
            return e.page;
        }
    }
    return std::string();
}

} // namespace components
