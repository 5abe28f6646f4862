#pragma once
// Named GPIO lines of the board, driven with an active level that hides
// whether the hardware is active high or low.
//
// The line objects sit on a small backend so the logic can run without GPIO
// chips; the production backend is libgpiod's C++ binding (link the
// kv8gpio target).

#include <errno.h>

#include <memory>
#include <string>

#include <gpiod.hpp>

#include "kv8exceptions.h"
#include "kv8log.h"
#include "utils/errtext.h"

namespace kv8 {

// One line as the backend sees it.
class GpioLine {
public:
    virtual ~GpioLine() = default;
    virtual std::string chip_name() const = 0;
    virtual unsigned int offset() const = 0;
    virtual bool is_used() const = 0;
    virtual void request_output(const std::string& consumer, int initial) = 0;
    virtual bool is_requested() const = 0;
    virtual void release() = 0;
    virtual int get_value() const = 0;
    virtual void set_value(int value) = 0;
};

// Looks lines up by name among all chips.
class GpioBackend {
public:
    virtual ~GpioBackend() = default;
    // nullptr when no chip has a line of that name.
    virtual std::unique_ptr<GpioLine> find_line(const std::string& name) = 0;
};

class LibgpiodLine : public GpioLine {
public:
    explicit LibgpiodLine(gpiod::line l) : line(std::move(l)) {}
    std::string chip_name() const override { return line.get_chip().name(); }
    unsigned int offset() const override { return line.offset(); }
    bool is_used() const override { return line.is_used(); }
    void request_output(const std::string& consumer, int initial) override {
        gpiod::line_request req;
        req.consumer = consumer;
        req.request_type = gpiod::line_request::DIRECTION_OUTPUT;
        req.flags = 0;
        line.request(req, initial);
    }
    bool is_requested() const override { return line.is_requested(); }
    void release() override { line.release(); }
    int get_value() const override { return line.get_value(); }
    void set_value(int value) override { line.set_value(value); }

private:
    gpiod::line line;
};

class LibgpiodBackend : public GpioBackend {
public:
    std::unique_ptr<GpioLine> find_line(const std::string& name) override {
        gpiod::line l = gpiod::find_line(name);
        if (!l)
            return nullptr;
        return std::make_unique<LibgpiodLine>(std::move(l));
    }
};

inline GpioBackend& DefaultGpioBackend() {
    static LibgpiodBackend backend;
    return backend;
}

class Gpio {
public:
    explicit Gpio(const std::string& name, GpioBackend& backend = DefaultGpioBackend())
        : line_name(name), gpio_line(backend.find_line(name)) {
        if (!gpio_line)
            throw GenericException("GPIO line " + name + " not found");
        if (gpio_line->is_used())
            throw GenericException("GPIO line " + name + " is already in use");
        kv8::log(LOG_DEBUG, "GPIO %s found, %s:%i\n", line_name.c_str(),
            gpio_line->chip_name().c_str(), static_cast<int>(gpio_line->offset()));
    }
    ~Gpio() {
        try {
            if (gpio_line->is_requested())
                gpio_line->release();
        } catch (const std::exception&) {
            // Nothing sensible to do about a failed release while unwinding.
        }
    }
    Gpio(const Gpio&) = delete;
    Gpio& operator=(const Gpio&) = delete;

    virtual bool value() { return gpio_line->get_value() == 1; }
    virtual void set(bool level) = 0;
    virtual bool active_state() = 0;
    virtual void active(bool on) = 0;
    virtual void clear_events() {}

    const std::string& name() const { return line_name; }

protected:
    std::string line_name;
    std::unique_ptr<GpioLine> gpio_line;
};

class GpioOutput : public Gpio {
public:
    // activeLow: the line counts as active at level 0. initialActive: the
    // line starts at its active level. Both false: starts at 0, active high.
    GpioOutput(const std::string& name, bool activeLow = false, bool initialActive = false,
               GpioBackend& backend = DefaultGpioBackend())
        : Gpio(name, backend), active_out_value(!activeLow) {
        const bool initial = initialActive ? active_out_value : !active_out_value;
        gpio_line->request_output(program_invocation_short_name, initial ? 1 : 0);
        kv8::log(LOG_DEBUG, "GPIO %s: output-%s, active-%s\n", line_name.c_str(),
            initial ? "high" : "low", active_out_value ? "high" : "low");
    }

    void set(bool level) override {
        kv8::log(LOG_DEBUG, "GPIO %s: Set %i\n", line_name.c_str(), level ? 1 : 0);
        gpio_line->set_value(level ? 1 : 0);
    }
    bool active_state() override { return value() == active_out_value; }
    void active(bool on) override { set(on ? active_out_value : !active_out_value); }

protected:
    bool active_out_value;
};

}  // namespace kv8
