/*
 * Implements the GPIO backend over a map, so that code can drive lines without hardware. A test
 * adds lines and sets their flags, the code under test finds one by name and works it through the
 * returned handle, and the test then compares the journal. Handles refer to the backend and to its
 * map entry, so the FakeGpio must outlive them. A failing request or write throws before it
 * changes or journals anything.
 */
#pragma once
// GPIO chips in memory: lines by name, who holds them, and a journal of every
// request, level change and release in the order they happened.

#include <errno.h>

#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "kv8gpio.h"

namespace kv8test {

class FakeGpio : public kv8::GpioBackend {
public:
    struct Line {
        std::string chip = "gpiochip0";
        unsigned int offset = 0;
        bool used = false;          // requested by anyone, as the kernel reports it
        std::string consumer;
        int value = 0;
        bool failSet = false;       // set_value throws as the binding would
    };

    // A name already present keeps its used, value and failSet; only chip and offset are
    // overwritten.
    Line& addLine(const std::string& name, const std::string& chip = "gpiochip0", unsigned int offset = 0) {
        Line& l = lines[name];
        l.chip = chip;
        l.offset = offset;
        return l;
    }

    std::unique_ptr<kv8::GpioLine> find_line(const std::string& name) override {
        auto it = lines.find(name);
        if (it == lines.end())
            return nullptr;
        return std::make_unique<Handle>(*this, name, it->second);
    }

    // Handles hold references to these entries, which stay valid as others are added but not once
    // their own entry is erased.
    std::map<std::string, Line> lines;
    std::vector<std::string> journal;  // "request NAME=V", "NAME=V", "release NAME"

private:
    // Destroying a handle does not free its line: used stays true until release(), which lets a
    // test detect a line left requested.
    class Handle : public kv8::GpioLine {
    public:
        Handle(FakeGpio& g, std::string n, Line& l) : gpio(g), name(std::move(n)), line(l) {}
        std::string chip_name() const override { return line.chip; }
        unsigned int offset() const override { return line.offset; }
        bool is_used() const override { return line.used; }
        void request_output(const std::string& consumer, int initial) override {
            if (line.used)
                throw std::system_error(EBUSY, std::system_category(), "request line");
            line.used = true;
            line.consumer = consumer;
            line.value = initial;
            requested = true;
            gpio.journal.push_back("request " + name + "=" + std::to_string(initial));
        }
        bool is_requested() const override { return requested; }
        void release() override {
            requested = false;
            line.used = false;
            line.consumer.clear();
            gpio.journal.push_back("release " + name);
        }
        int get_value() const override { return line.value; }
        void set_value(int value) override {
            if (line.failSet)
                throw std::system_error(EIO, std::system_category(), "set line value");
            line.value = value;
            gpio.journal.push_back(name + "=" + std::to_string(value));
        }

    private:
        FakeGpio& gpio;
        std::string name;
        Line& line;
        // Belongs to this handle alone, while line.used is shared by all handles to the same name.
        bool requested = false;
    };
};

}  // namespace kv8test
