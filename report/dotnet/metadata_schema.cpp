// SPDX-License-Identifier: Apache-2.0
#include "metadata_schema.h"

namespace vantrel::dotnet {
namespace {

using K = ColumnKind;
constexpr std::uint8_t T(TableId table) { return static_cast<std::uint8_t>(table); }
constexpr std::uint8_t C(Coded kind) { return static_cast<std::uint8_t>(kind); }
constexpr std::int8_t N(TableId table) { return static_cast<std::int8_t>(table); }

constexpr std::int8_t kTypeDefOrRef[] = {N(TableId::TypeDef), N(TableId::TypeRef), N(TableId::TypeSpec)};
constexpr std::int8_t kHasConstant[] = {N(TableId::Field), N(TableId::Param), N(TableId::Property)};
constexpr std::int8_t kHasCustomAttribute[] = {
    N(TableId::MethodDef),     N(TableId::Field),        N(TableId::TypeRef),       N(TableId::TypeDef),
    N(TableId::Param),         N(TableId::InterfaceImpl), N(TableId::MemberRef),    N(TableId::Module),
    N(TableId::DeclSecurity),  N(TableId::Property),     N(TableId::Event),         N(TableId::StandAloneSig),
    N(TableId::ModuleRef),     N(TableId::TypeSpec),     N(TableId::Assembly),      N(TableId::AssemblyRef),
    N(TableId::File),          N(TableId::ExportedType), N(TableId::ManifestResource), N(TableId::GenericParam),
    N(TableId::GenericParamConstraint), N(TableId::MethodSpec)};
constexpr std::int8_t kHasFieldMarshal[] = {N(TableId::Field), N(TableId::Param)};
constexpr std::int8_t kHasDeclSecurity[] = {N(TableId::TypeDef), N(TableId::MethodDef), N(TableId::Assembly)};
constexpr std::int8_t kMemberRefParent[] = {N(TableId::TypeDef), N(TableId::TypeRef), N(TableId::ModuleRef),
                                            N(TableId::MethodDef), N(TableId::TypeSpec)};
constexpr std::int8_t kHasSemantics[] = {N(TableId::Event), N(TableId::Property)};
constexpr std::int8_t kMethodDefOrRef[] = {N(TableId::MethodDef), N(TableId::MemberRef)};
constexpr std::int8_t kMemberForwarded[] = {N(TableId::Field), N(TableId::MethodDef)};
constexpr std::int8_t kImplementation[] = {N(TableId::File), N(TableId::AssemblyRef), N(TableId::ExportedType)};
constexpr std::int8_t kCustomAttributeType[] = {-1, -1, N(TableId::MethodDef), N(TableId::MemberRef), -1};
constexpr std::int8_t kResolutionScope[] = {N(TableId::Module), N(TableId::ModuleRef), N(TableId::AssemblyRef),
                                            N(TableId::TypeRef)};
constexpr std::int8_t kTypeOrMethodDef[] = {N(TableId::TypeDef), N(TableId::MethodDef)};

constexpr CodedIndex kCodedIndexes[] = {
    {"TypeDefOrRef", 2, kTypeDefOrRef},       {"HasConstant", 2, kHasConstant},
    {"HasCustomAttribute", 5, kHasCustomAttribute}, {"HasFieldMarshal", 1, kHasFieldMarshal},
    {"HasDeclSecurity", 2, kHasDeclSecurity}, {"MemberRefParent", 3, kMemberRefParent},
    {"HasSemantics", 1, kHasSemantics},       {"MethodDefOrRef", 1, kMethodDefOrRef},
    {"MemberForwarded", 1, kMemberForwarded}, {"Implementation", 2, kImplementation},
    {"CustomAttributeType", 3, kCustomAttributeType}, {"ResolutionScope", 2, kResolutionScope},
    {"TypeOrMethodDef", 1, kTypeOrMethodDef},
};

constexpr Column kModule[] = {{"Generation", K::U16}, {"Name", K::String}, {"Mvid", K::Guid},
                              {"EncId", K::Guid}, {"EncBaseId", K::Guid}};
constexpr Column kTypeRef[] = {{"ResolutionScope", K::CodedRow, C(Coded::ResolutionScope)},
                               {"TypeName", K::String}, {"TypeNamespace", K::String}};
constexpr Column kTypeDef[] = {{"Flags", K::U32}, {"TypeName", K::String}, {"TypeNamespace", K::String},
                               {"Extends", K::CodedRow, C(Coded::TypeDefOrRef)},
                               {"FieldList", K::Row, T(TableId::Field)}, {"MethodList", K::Row, T(TableId::MethodDef)}};
constexpr Column kFieldPtr[] = {{"Field", K::Row, T(TableId::Field)}};
constexpr Column kField[] = {{"Flags", K::U16}, {"Name", K::String}, {"Signature", K::Blob}};
constexpr Column kMethodPtr[] = {{"Method", K::Row, T(TableId::MethodDef)}};
constexpr Column kMethodDef[] = {{"RVA", K::U32}, {"ImplFlags", K::U16}, {"Flags", K::U16}, {"Name", K::String},
                                 {"Signature", K::Blob}, {"ParamList", K::Row, T(TableId::Param)}};
constexpr Column kParamPtr[] = {{"Param", K::Row, T(TableId::Param)}};
constexpr Column kParam[] = {{"Flags", K::U16}, {"Sequence", K::U16}, {"Name", K::String}};
constexpr Column kInterfaceImpl[] = {{"Class", K::Row, T(TableId::TypeDef)},
                                     {"Interface", K::CodedRow, C(Coded::TypeDefOrRef)}};
constexpr Column kMemberRef[] = {{"Class", K::CodedRow, C(Coded::MemberRefParent)}, {"Name", K::String},
                                 {"Signature", K::Blob}};
constexpr Column kConstant[] = {{"Type", K::U8}, {"Padding", K::U8},
                                {"Parent", K::CodedRow, C(Coded::HasConstant)}, {"Value", K::Blob}};
constexpr Column kCustomAttribute[] = {{"Parent", K::CodedRow, C(Coded::HasCustomAttribute)},
                                       {"Type", K::CodedRow, C(Coded::CustomAttributeType)}, {"Value", K::Blob}};
constexpr Column kFieldMarshal[] = {{"Parent", K::CodedRow, C(Coded::HasFieldMarshal)}, {"NativeType", K::Blob}};
constexpr Column kDeclSecurity[] = {{"Action", K::U16}, {"Parent", K::CodedRow, C(Coded::HasDeclSecurity)},
                                    {"PermissionSet", K::Blob}};
constexpr Column kClassLayout[] = {{"PackingSize", K::U16}, {"ClassSize", K::U32},
                                   {"Parent", K::Row, T(TableId::TypeDef)}};
constexpr Column kFieldLayout[] = {{"Offset", K::U32}, {"Field", K::Row, T(TableId::Field)}};
constexpr Column kStandAloneSig[] = {{"Signature", K::Blob}};
constexpr Column kEventMap[] = {{"Parent", K::Row, T(TableId::TypeDef)}, {"EventList", K::Row, T(TableId::Event)}};
constexpr Column kEventPtr[] = {{"Event", K::Row, T(TableId::Event)}};
constexpr Column kEvent[] = {{"EventFlags", K::U16}, {"Name", K::String},
                             {"EventType", K::CodedRow, C(Coded::TypeDefOrRef)}};
constexpr Column kPropertyMap[] = {{"Parent", K::Row, T(TableId::TypeDef)},
                                   {"PropertyList", K::Row, T(TableId::Property)}};
constexpr Column kPropertyPtr[] = {{"Property", K::Row, T(TableId::Property)}};
constexpr Column kProperty[] = {{"Flags", K::U16}, {"Name", K::String}, {"Type", K::Blob}};
constexpr Column kMethodSemantics[] = {{"Semantics", K::U16}, {"Method", K::Row, T(TableId::MethodDef)},
                                       {"Association", K::CodedRow, C(Coded::HasSemantics)}};
constexpr Column kMethodImpl[] = {{"Class", K::Row, T(TableId::TypeDef)},
                                  {"MethodBody", K::CodedRow, C(Coded::MethodDefOrRef)},
                                  {"MethodDeclaration", K::CodedRow, C(Coded::MethodDefOrRef)}};
constexpr Column kModuleRef[] = {{"Name", K::String}};
constexpr Column kTypeSpec[] = {{"Signature", K::Blob}};
constexpr Column kImplMap[] = {{"MappingFlags", K::U16}, {"MemberForwarded", K::CodedRow, C(Coded::MemberForwarded)},
                               {"ImportName", K::String}, {"ImportScope", K::Row, T(TableId::ModuleRef)}};
constexpr Column kFieldRva[] = {{"RVA", K::U32}, {"Field", K::Row, T(TableId::Field)}};
constexpr Column kEncLog[] = {{"Token", K::U32}, {"FuncCode", K::U32}};
constexpr Column kEncMap[] = {{"Token", K::U32}};
constexpr Column kAssembly[] = {{"HashAlgId", K::U32}, {"MajorVersion", K::U16}, {"MinorVersion", K::U16},
                                {"BuildNumber", K::U16}, {"RevisionNumber", K::U16}, {"Flags", K::U32},
                                {"PublicKey", K::Blob}, {"Name", K::String}, {"Culture", K::String}};
constexpr Column kAssemblyProcessor[] = {{"Processor", K::U32}};
constexpr Column kAssemblyOs[] = {{"OSPlatformID", K::U32}, {"OSMajorVersion", K::U32}, {"OSMinorVersion", K::U32}};
constexpr Column kAssemblyRef[] = {{"MajorVersion", K::U16}, {"MinorVersion", K::U16}, {"BuildNumber", K::U16},
                                   {"RevisionNumber", K::U16}, {"Flags", K::U32}, {"PublicKeyOrToken", K::Blob},
                                   {"Name", K::String}, {"Culture", K::String}, {"HashValue", K::Blob}};
constexpr Column kAssemblyRefProcessor[] = {{"Processor", K::U32}, {"AssemblyRef", K::Row, T(TableId::AssemblyRef)}};
constexpr Column kAssemblyRefOs[] = {{"OSPlatformId", K::U32}, {"OSMajorVersion", K::U32}, {"OSMinorVersion", K::U32},
                                     {"AssemblyRef", K::Row, T(TableId::AssemblyRef)}};
constexpr Column kFile[] = {{"Flags", K::U32}, {"Name", K::String}, {"HashValue", K::Blob}};
constexpr Column kExportedType[] = {{"Flags", K::U32}, {"TypeDefId", K::U32}, {"TypeName", K::String},
                                    {"TypeNamespace", K::String},
                                    {"Implementation", K::CodedRow, C(Coded::Implementation)}};
constexpr Column kManifestResource[] = {{"Offset", K::U32}, {"Flags", K::U32}, {"Name", K::String},
                                        {"Implementation", K::CodedRow, C(Coded::Implementation)}};
constexpr Column kNestedClass[] = {{"NestedClass", K::Row, T(TableId::TypeDef)},
                                   {"EnclosingClass", K::Row, T(TableId::TypeDef)}};
constexpr Column kGenericParam[] = {{"Number", K::U16}, {"Flags", K::U16},
                                    {"Owner", K::CodedRow, C(Coded::TypeOrMethodDef)}, {"Name", K::String}};
constexpr Column kMethodSpec[] = {{"Method", K::CodedRow, C(Coded::MethodDefOrRef)}, {"Instantiation", K::Blob}};
constexpr Column kGenericParamConstraint[] = {{"Owner", K::Row, T(TableId::GenericParam)},
                                              {"Constraint", K::CodedRow, C(Coded::TypeDefOrRef)}};

constexpr TableSchema kSchemas[kTableCount] = {
    {"Module", kModule},
    {"TypeRef", kTypeRef},
    {"TypeDef", kTypeDef},
    {"FieldPtr", kFieldPtr},
    {"Field", kField},
    {"MethodPtr", kMethodPtr},
    {"MethodDef", kMethodDef},
    {"ParamPtr", kParamPtr},
    {"Param", kParam},
    {"InterfaceImpl", kInterfaceImpl},
    {"MemberRef", kMemberRef},
    {"Constant", kConstant},
    {"CustomAttribute", kCustomAttribute},
    {"FieldMarshal", kFieldMarshal},
    {"DeclSecurity", kDeclSecurity},
    {"ClassLayout", kClassLayout},
    {"FieldLayout", kFieldLayout},
    {"StandAloneSig", kStandAloneSig},
    {"EventMap", kEventMap},
    {"EventPtr", kEventPtr},
    {"Event", kEvent},
    {"PropertyMap", kPropertyMap},
    {"PropertyPtr", kPropertyPtr},
    {"Property", kProperty},
    {"MethodSemantics", kMethodSemantics},
    {"MethodImpl", kMethodImpl},
    {"ModuleRef", kModuleRef},
    {"TypeSpec", kTypeSpec},
    {"ImplMap", kImplMap},
    {"FieldRVA", kFieldRva},
    {"EncLog", kEncLog},
    {"EncMap", kEncMap},
    {"Assembly", kAssembly},
    {"AssemblyProcessor", kAssemblyProcessor},
    {"AssemblyOS", kAssemblyOs},
    {"AssemblyRef", kAssemblyRef},
    {"AssemblyRefProcessor", kAssemblyRefProcessor},
    {"AssemblyRefOS", kAssemblyRefOs},
    {"File", kFile},
    {"ExportedType", kExportedType},
    {"ManifestResource", kManifestResource},
    {"NestedClass", kNestedClass},
    {"GenericParam", kGenericParam},
    {"MethodSpec", kMethodSpec},
    {"GenericParamConstraint", kGenericParamConstraint},
};

}  // namespace

const CodedIndex& CodedIndexOf(Coded kind) { return kCodedIndexes[static_cast<unsigned>(kind)]; }
const TableSchema& SchemaOf(TableId table) { return kSchemas[static_cast<unsigned>(table)]; }

}  // namespace vantrel::dotnet
