// The configuration check of the facade: what configuring from a file
// would run into, found without configuring anything.
#include <ctype.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/spi/factory.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "kpub/klog.h"
#include "kpub/klog_internal.h"

namespace KPub {

namespace {

const char kRootLoggerKey[] = "klog.rootLogger";
const char kLoggerPrefix[] = "klog.logger.";
// Appender properties that name a file the appender writes.
const char* const kFileProperties[] = {"File", "RecordPath"};
// Properties that let an appender create missing folders.
const char* const kCreateProperties[] = {"CreateDirs", "CreateDir"};

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why `path` could not be written, or empty. A folder to be created needs
// its nearest existing ancestor writable. A folder part with a date pattern
// is made up at run time and not looked at.
std::string FileProblem(const std::string& path, bool create) {
  std::string dir = DirName(path);
  if (dir.find('%') != std::string::npos) return "";
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && access(path.c_str(), W_OK) != 0) return "not writable";
  for (size_t climbs = 0; stat(dir.c_str(), &st) != 0; ++climbs) {
    if (!create || climbs > path.size()) return "folder " + dir + " does not exist";
    dir = DirName(dir);
  }
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  if (access(dir.c_str(), W_OK | X_OK) != 0) return "folder " + dir + " is not writable";
  return "";
}

bool TrueProperty(const log4cplus::helpers::Properties& props, const std::string& key) {
  std::string v = props.getProperty(key);
  for (char& c : v) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return v == "true";
}

// The problems of one appender `name` of the "klog.appender." subset.
void AppenderProblems(const log4cplus::helpers::Properties& appenders, const std::string& name,
                      std::vector<std::string>& problems) {
  const std::string type = appenders.getProperty(name);
  if (log4cplus::spi::getAppenderFactoryRegistry().get(type) == nullptr) {
    problems.push_back("appender " + name + ": unknown type \"" + type + "\"");
  }
  if (AppenderCheck check = FindAppenderCheck(type)) {
    for (const std::string& problem : check(appenders.getPropertySubset(name + "."))) {
      problems.push_back("appender " + name + ": " + problem);
    }
  }
  bool create = false;
  for (const char* key : kCreateProperties)
    create = create || TrueProperty(appenders, name + "." + key);
  for (const char* key : kFileProperties) {
    const std::string path = appenders.getProperty(name + "." + key);
    if (path.empty()) continue;
    const std::string why = FileProblem(path, create);
    if (!why.empty()) problems.push_back("appender " + name + ": " + key + " " + path + ": " + why);
  }
}

bool IsLoggerKey(const std::string& key) {
  return key == kRootLoggerKey || key.compare(0, sizeof kLoggerPrefix - 1, kLoggerPrefix) == 0;
}

// Appenders named by the loggers, after their level, that are not defined.
void LoggerProblems(const log4cplus::helpers::Properties& props,
                    const std::set<std::string>& defined, std::vector<std::string>& problems) {
  for (const std::string& key : props.propertyNames()) {
    if (!IsLoggerKey(key)) continue;
    std::istringstream value(props.getProperty(key));
    std::string name;
    std::getline(value, name, ',');
    while (std::getline(value, name, ',')) {
      name.erase(0, name.find_first_not_of(" \t"));
      name.erase(name.find_last_not_of(" \t") + 1);
      if (!name.empty() && defined.count(name) == 0) {
        problems.push_back(key + ": appender " + name + " is not defined");
      }
    }
  }
}

}  // namespace

std::vector<std::string> kLogConfigProblems(const std::string& configfile) {
  InitDependency();
  log4cplus::helpers::Properties props;
  if (!ReadProperties(configfile, props)) return {kUnableToOpen + configfile};
  if (!HasAppenderKey(props)) return {kInvalidFormat};
  std::vector<std::string> problems;
  const log4cplus::helpers::Properties appenders = props.getPropertySubset(kAppenderPrefix);
  std::set<std::string> defined;
  for (const std::string& name : appenders.propertyNames()) {
    if (name.find('.') != std::string::npos) continue;
    defined.insert(name);
    AppenderProblems(appenders, name, problems);
  }
  LoggerProblems(props, defined, problems);
  return problems;
}

}  // namespace KPub
