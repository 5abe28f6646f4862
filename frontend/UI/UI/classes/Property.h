/*
 * Lets a pair of callables be used like a plain variable of type T. Property hides the callables'
 * types behind PropertyWrapperBase, so its own type depends on T alone. Reading calls the getter
 * and assigning calls the setter; no value is stored here.
 */
#pragma once

#include <memory>
#include <utility>

namespace Vt {
namespace Korvex {
namespace UI {

template <typename T>
class PropertyWrapperBase
{
public:
    virtual T InvokeGetter() = 0;
    virtual void InvokeSetter(const T& value) = 0;
    virtual void InvokeSetter(T&& value) = 0;
    virtual ~PropertyWrapperBase() = default;
};

template <typename T, typename Getter, typename Setter>
class PropertyWrapper : public PropertyWrapperBase<T>
{
public:
    PropertyWrapper(Getter getter, Setter setter)
        : m_getter(std::move(getter)), m_setter(std::move(setter)) {}
    T InvokeGetter() override { return m_getter(); }
    void InvokeSetter(const T& value) override { m_setter(value); }
    void InvokeSetter(T&& value) override { m_setter(std::move(value)); }

private:
    Getter m_getter;
    Setter m_setter;
};

// A value read and written through two callables (for example under a lock).
template <typename T>
class Property
{
public:
    template <typename Getter, typename Setter>
    Property(Getter getter, Setter setter)
        : m_wrapper(new PropertyWrapper<T, Getter, Setter>(std::move(getter), std::move(setter))) {}

    // Copying is ruled out, so assigning one Property to another does not compile; use a = b.get()
    // to pass the value on.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    // Every read runs the getter again, so two reads in one expression may differ.
    operator T() const { return m_wrapper->InvokeGetter(); }
    T get() const { return m_wrapper->InvokeGetter(); }

    Property& operator=(const T& value)
    {
        m_wrapper->InvokeSetter(value);
        return *this;
    }
    Property& operator=(T&& value)
    {
        // Passes the value on as an rvalue, so a setter that takes it by value can move instead of
        // copy.
        m_wrapper->InvokeSetter(std::move(value));
        return *this;
    }

private:
    std::unique_ptr<PropertyWrapperBase<T>> m_wrapper;
};

}  // namespace UI
}  // namespace Korvex
}  // namespace Vt
