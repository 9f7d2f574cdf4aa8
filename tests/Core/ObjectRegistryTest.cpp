// The class registry: building from creator tables, repeated tags, descriptors, handler replacement and
// the plain object made for unregistered tags.
#include "ObjectTestSupport.h"

using namespace qor;
using namespace objtest;

namespace {

// Derived registers Recorder's handlers first and then puts its own under "a", so it overrides
// exactly one entry.
class Derived : public Recorder {
public:
    static CError* thunkOtherA(CObject* o, CAttrValue* v) { return onAttr(o, v, "derived-a"); }
    static void registerHandlers(CClassDescriptor* d) {
        Recorder::registerHandlers(d);
        d->setAttributeHandler(S("a"), &thunkOtherA);
    }
};

class RegistryTest : public ::testing::Test {
protected:
    // The class registry is shared state. Clearing it before and after each test keeps one test's
    // tables from seeing or leaving rows for another.
    void SetUp() override { clearClassRegistry(); }
    void TearDown() override { clearClassRegistry(); }
};

TEST_F(RegistryTest, RepeatedTagFailsWithTheMessageAndKeepsTheRowsBefore) {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("core:object", CObject),
        QOR_CREATOR("test:recorder", Recorder),
        QOR_CREATOR("core:object", CObject),
        QOR_CREATOR("test:other", OtherKind),
        QOR_CREATOR_END,
    };
    // Building stops at the repeated core:object row. The two rows before it stay registered, and
    // test:other after it is never added.
    const std::string text = errorText(buildClassRegistry(table));
    EXPECT_EQ(qortest::withoutSourceLines(text),
              "Creator for 'core:object' has already been registered.\nSources/Core/CObject( # )");
    EXPECT_NE(classRegistry().find(S("core:object")), nullptr);
    EXPECT_NE(classRegistry().find(S("test:recorder")), nullptr);
    EXPECT_EQ(classRegistry().find(S("test:other")), nullptr);
    EXPECT_EQ(classRegistry().count(), 2);
}

TEST_F(RegistryTest, BuildingStopsAtTheFirstRowWithoutCreateFunction) {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("a", CObject),
        {"b", nullptr, &CObject::registerHandlers},
        QOR_CREATOR("c", CObject),
        QOR_CREATOR_END,
    };
    // A row with no create function ends the table the way QOR_CREATOR_END does. b and c are
    // therefore never registered, and no error is returned.
    ASSERT_EQ(buildClassRegistry(table), nullptr);
    EXPECT_EQ(classRegistry().count(), 1);
    EXPECT_EQ(classDescriptors().count(), 1);
}

TEST_F(RegistryTest, TagsSharingTheCreateFunctionGetSeparateDescriptors) {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("core:object", CObject),
        QOR_CREATOR("ui:param-data", CObject),
        QOR_CREATOR("ui:state-data", CObject),
        QOR_CREATOR("ui:textview-p", CObject),
        QOR_CREATOR_END,
    };
    // Four tags sharing one create function still get four descriptors. Each starts with only the
    // base event handler release-child-bridged and no attribute handlers.
    ASSERT_EQ(buildClassRegistry(table), nullptr);
    ASSERT_EQ(classDescriptors().count(), 4);
    for (const char* tag : {"core:object", "ui:param-data", "ui:state-data", "ui:textview-p"}) {
        SCOPED_TRACE(tag);
        const CClassRegistryEntry* entry = classRegistry().find(S(tag));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->create, &createObjectOf<CObject>);
        EXPECT_EQ(entry->descriptor->eventHandlers.count(), 1);
        EXPECT_TRUE(entry->descriptor->eventHandlers.contains(S("release-child-bridged")));
        EXPECT_EQ(entry->descriptor->attributeHandlers.count(), 0);
    }
    EXPECT_NE(classRegistry().find(S("core:object"))->descriptor,
              classRegistry().find(S("ui:param-data"))->descriptor);
    // The base descriptor answers "release-child-bridged" with parameters.
    auto it = baseDescriptor().eventHandlers.find(S("release-child-bridged"));
    ASSERT_TRUE(it);
    EXPECT_TRUE(it->value.takesParams);
    EXPECT_EQ(it->value.paramHandler, &CObject::thunkReleaseChildBridged);
    EXPECT_EQ(it->value.handler, nullptr);
}

TEST_F(RegistryTest, SubclassReplacesTheBaseHandlerOfTheSameNameOnly) {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("test:recorder", Recorder),
        QOR_CREATOR("test:derived", Derived),
        QOR_CREATOR_END,
    };
    ASSERT_EQ(buildClassRegistry(table), nullptr);
    CClassDescriptor* base = classRegistry().find(S("test:recorder"))->descriptor;
    CClassDescriptor* derived = classRegistry().find(S("test:derived"))->descriptor;
    EXPECT_EQ(base->findAttributeHandler(S("a")), &Recorder::thunkA);
    EXPECT_EQ(derived->findAttributeHandler(S("a")), &Derived::thunkOtherA);
    EXPECT_EQ(derived->findAttributeHandler(S("b")), &Recorder::thunkB);
    // The handler counts match because Derived replaced the "a" entry rather than adding a new
    // one.
    EXPECT_EQ(derived->attributeHandlers.count(), base->attributeHandlers.count());
    // An event name entered again replaces the record, including its kind.
    derived->setParamEventHandler(S("ping"), &Recorder::thunkPingParams);
    auto it = derived->eventHandlers.find(S("ping"));
    ASSERT_TRUE(it);
    EXPECT_TRUE(it->value.takesParams);
    EXPECT_EQ(it->value.handler, nullptr);
}

TEST_F(RegistryTest, CreateFunctionBindsTheObjectToItsDescriptor) {
    // The registry is built from two tables at once, the core table and the test table.
    ASSERT_EQ(buildClassRegistry({coreCreatorTable(), testCreatorTable()}), nullptr);
    const CClassRegistryEntry* entry = classRegistry().find(S("test:recorder"));
    ASSERT_NE(entry, nullptr);
    CObject* object = entry->create(entry->descriptor);
    EXPECT_NE(dynamic_cast<Recorder*>(object), nullptr);
    EXPECT_EQ(object->classDescriptor, entry->descriptor);
    EXPECT_EQ(object->eventHandlers, &entry->descriptor->eventHandlers);
    EXPECT_EQ(object->deferredAttributes, nullptr);
    EXPECT_EQ(object->state, 0);
    EXPECT_EQ(object->objectId, -1);
    EXPECT_TRUE(object->inheritsOwnerThread);
    // The object was created directly from the registry and never added to a tree here, so the
    // test frees it itself.
    CObject::destroyObject(object);
}

TEST_F(RegistryTest, SharedStubs) {
    EXPECT_EQ(returnNoError(1, "x", nullptr), nullptr);
    doNothing(2.0);
    // passOnError with a null error returns null. With an error it appends a frame for the place,
    // without the .cpp suffix, and adds a // context part only when the context is not empty.
    EXPECT_EQ(passOnError(nullptr, S("ctx"), CSourcePlace::current("Sources/Core/CObject.cpp", 7)), nullptr);
    CError* error = addError(nullptr, S("Test"), 1, CString::empty(), S("boom"));
    EXPECT_EQ(
        errorText(passOnError(error, CString::empty(), CSourcePlace::current("Sources/Core/CFoo.cpp", 42))),
        "boom\nTest( 1 )\nSources/Core/CFoo( 42 )");
    // Without a place, the calling line.
    const int line = __LINE__ + 1;
    // line is taken one line earlier so that it equals the line of this call, whose place defaults
    // to the caller's.
    CError* passed = passOnError(addError(nullptr, S("Test"), 1), S("ctx"));
    EXPECT_EQ(errorText(passed),
              "Test( 1 )\ntests/Core/ObjectRegistryTest( " + std::to_string(line) + " ) // ctx");
}

class UnregisteredTagTest : public ObjectTest {};

TEST_F(UnregisteredTagTest, MakesPlainObjectWithTheBaseDescriptorAndOneDebugLine) {
    CObject* root = makeRoot();
    CObject* parent = add(root, "core:object", "panel");
    struct Case {
        const char* tag;
        bool debugLine;
    } cases[] = {{"ui:no-such-class", true}, {"template", false}, {"content", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Created inside the loop, so each case sees only its own debug lines.
        DebugLines lines;
        CObject* child = add(parent, c.tag, "item");
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(typeid(*child), typeid(CObject));
        EXPECT_EQ(child->classDescriptor, &baseDescriptor());
        EXPECT_EQ(U(child->tag), c.tag);
        // The single event handler is release-child-bridged, taken from the base descriptor.
        EXPECT_EQ(child->eventHandlers->count(), 1);
        if (c.debugLine) {
            ASSERT_EQ(lines.lines.size(), 1u);
            EXPECT_EQ(lines.lines[0],
                      std::string("Creating CObject \"item\" (tag \"") + c.tag + "\") // panel");
        } else {
            EXPECT_TRUE(lines.lines.empty());
        }
    }
}

} // namespace
