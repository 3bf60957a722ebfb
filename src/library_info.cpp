// Identity of the component library.
namespace tarvo {

// Type library name and version under which the classes are published.
extern const char kTypeLibraryName[] = "tarvo_Excel_Report";
extern const char kTypeLibraryVersion[] = "7.1";
extern const char kFileVersion[] = "2.00";

}  // namespace tarvo
