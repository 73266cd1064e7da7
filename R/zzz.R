.onLoad <- function(libname, pkgname) {
  # The parsnip engine is registered now if parsnip is already loaded, and otherwise as soon as
  # it is, without making parsnip a dependency. A failure there (say, a parsnip whose model
  # registry has changed) must not stop tessarok itself from loading, so it only warns.
  register <- function(...) {
    tryCatch(register_parsnip_engine(), error = function(e) {
      warning("tessarok could not register its parsnip engine: ", conditionMessage(e),
              call. = FALSE)
    })
  }
  if (isNamespaceLoaded("parsnip")) register()
  setHook(packageEvent("parsnip", "onLoad"), register)
}
