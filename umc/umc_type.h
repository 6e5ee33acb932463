// Run-time type tests of the media classes, without the compiler's type information.
//
// Each class has a static TypeName() whose address is its type id. IsTypeOf compares ids along the
// class chain; IsTypeOfName compares the text a name function returns with the names along the chain,
// so that a class from another module that carries the same name is recognised too.
#pragma once

#include <cstring>

namespace UMC {

typedef const char* (*TypeNameFunc)();
typedef TypeNameFunc TypeId;

inline bool TypeNameEquals(const char* name, const char* own) { return name && std::strcmp(name, own) == 0; }

// Asks the object by id and then by name; the object when either says yes, else null.
template <class X, class T>
X* CastTo(T* object) {
    if (!object) return nullptr;
    if (object->IsTypeOf(&X::TypeName) || object->IsTypeOfName(&X::TypeName)) return static_cast<X*>(object);
    return nullptr;
}

}  // namespace UMC

// Put first in the class body, so that IsTypeOf and IsTypeOfName take the first two virtual slots.
#define UMC_DECLARE_ROOT_TYPE(cls)                                                              \
public:                                                                                         \
    static const char* TypeName();                                                              \
    static bool HasTypeId(::UMC::TypeId id) { return id == &cls::TypeName; }                    \
    static bool HasTypeName(const char* name) { return ::UMC::TypeNameEquals(name, #cls); }     \
    virtual bool IsTypeOf(::UMC::TypeId id) const { return HasTypeId(id); }                     \
    virtual bool IsTypeOfName(::UMC::TypeNameFunc f) const { return f && HasTypeName(f()); }

#define UMC_DECLARE_TYPE(cls, base)                                                             \
public:                                                                                         \
    static const char* TypeName();                                                              \
    static bool HasTypeId(::UMC::TypeId id) { return id == &cls::TypeName || base::HasTypeId(id); } \
    static bool HasTypeName(const char* name) {                                                 \
        return ::UMC::TypeNameEquals(name, #cls) || base::HasTypeName(name);                    \
    }                                                                                           \
    bool IsTypeOf(::UMC::TypeId id) const override { return HasTypeId(id); }                    \
    bool IsTypeOfName(::UMC::TypeNameFunc f) const override { return f && HasTypeName(f()); }

// In the class's source file, inside namespace UMC: one out-of-line definition, so one type id.
#define UMC_DEFINE_TYPE_NAME(cls) \
    const char* cls::TypeName() { return #cls; }
