# Installs from CRAN the R packages named on the command line (each "name" or "name (>= x.y)")
# that are missing, together with every package in their dependency chains that is missing or
# older than a version the chain requires. install.packages() alone installs missing packages
# only, so a new package that needs, say, a newer recipes than Debian's would fail to load.
# Installs into the first library of .libPaths(); does nothing, offline, when all is in place.

# "a (>= 1.0), b" -> data frame of name, operator, version (NA when unversioned); R excluded.
parse_requirements <- function(text) {
  text <- paste(stats::na.omit(text), collapse = ",")
  parts <- trimws(strsplit(gsub("\\s+", " ", text), ",")[[1]])
  parts <- parts[nzchar(parts)]
  versioned <- grepl("\\(", parts)
  out <- data.frame(
    name = sub("\\s*\\(.*", "", parts),
    op = ifelse(versioned, sub(".*\\(\\s*([<>=]+).*", "\\1", parts), NA_character_),
    version = ifelse(versioned, sub(".*\\(\\s*[<>=]+\\s*([^) ]+).*", "\\1", parts), NA_character_),
    stringsAsFactors = FALSE
  )
  out[out$name != "R", , drop = FALSE]
}

satisfies <- function(version, op, required) {
  is.na(op) || do.call(op, list(package_version(version), package_version(required)))
}

# Names of the packages to install. `installed` is installed.packages() with the first copy of
# each package on .libPaths() (the one that loads); `cran` is available.packages(), fetched
# only when something must come from it.
packages_to_install <- function(requirements, installed, cran) {
  base <- rownames(installed)[installed[, "Priority"] %in% "base"]
  fields <- c("Depends", "Imports", "LinkingTo")
  install <- character(0)
  version_of <- function(name) {
    if (name %in% install) cran()[name, "Version"]
    else if (name %in% rownames(installed)) installed[name, "Version"]
    else NA_character_
  }
  queue <- requirements
  seen <- character(0)
  while (nrow(queue) > 0L) {
    need <- queue[1L, ]
    queue <- queue[-1L, , drop = FALSE]
    if (need$name %in% base) next
    version <- version_of(need$name)
    if (is.na(version) || !satisfies(version, need$op, need$version)) {
      if (!need$name %in% rownames(cran())) {
        stop("setup: ", need$name, " is not on CRAN", call. = FALSE)
      }
      install <- union(install, need$name)
      seen <- setdiff(seen, need$name)  # its CRAN version may need more than the installed one
    }
    if (need$name %in% seen) next
    seen <- c(seen, need$name)
    source <- if (need$name %in% install) cran() else installed
    queue <- rbind(queue, parse_requirements(source[need$name, fields]))
  }
  install
}

installed <- utils::installed.packages()
installed <- installed[!duplicated(installed[, "Package"]), , drop = FALSE]
cran_index <- NULL
cran <- function() {
  if (is.null(cran_index)) cran_index <<- utils::available.packages()
  cran_index
}
requirements <- parse_requirements(commandArgs(trailingOnly = TRUE))
install <- packages_to_install(requirements, installed, cran)
if (length(install)) {
  message("setup: installing from CRAN: ", paste(install, collapse = ", "))
  utils::install.packages(install, lib = .libPaths()[1], Ncpus = 2L, dependencies = FALSE)
  # install.packages() reports a failed build as a warning only.
  missing <- install[!vapply(install, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) stop("setup: could not install ", paste(missing, collapse = ", "), call. = FALSE)
}
