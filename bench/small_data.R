# The default fit on small data sets that the accuracy benchmark (bench/real_data.R) never saw,
# against the family's linear model, over many random splits: on a few hundred rows one split
# says little, since a test quarter of 50 rows moves the figures as much as any setting does.
# Every data set ships with R (datasets, MASS, survival), so the script needs no other library
# than one with tessarok. Prints one table and a summary; asserts nothing.
#
# Environment: BENCH_SPLITS (random 75/25 splits per data set, default 10), BENCH_ONLY
# (comma-separated names or families), BENCH_SETS ("real": the accuracy benchmark's own sets of
# up to 3 000 rows instead), BENCH_CONTENDERS (comma-separated contenders of the accuracy
# benchmark to score beside the linear model: nnet, ranger, boost, boost_tuned; their packages
# come from `make bench-real-lib`), BENCH_DEFAULT_SETTINGS (an R list of tessarok arguments
# added to every fit), BENCH_CORES (splits fitted at once, default 4), BENCH_RESULTS (an .rds
# file to save the raw figures in).
#
# Run with this tree's tessarok installed (the benchmark library of `make bench-real-lib` holds
# it and the data packages that BENCH_SETS=real needs):
#   R_LIBS=build/bench-lib Rscript bench/small_data.R

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
for (file in c("real_data_sets.R", "real_data_metrics.R", "real_data_contenders.R")) {
  source(file.path(here, file))
}
Sys.setenv(OPENBLAS_NUM_THREADS = "1")

n_splits <- as.integer(Sys.getenv("BENCH_SPLITS", "10"))
n_cores <- as.integer(Sys.getenv("BENCH_CORES", "4"))
only <- env_list("BENCH_ONLY")
candidate <- eval(parse(text = Sys.getenv("BENCH_DEFAULT_SETTINGS", "list()")))
# The linear model always; the others of the accuracy benchmark on request.
contenders <- union("linear", env_list("BENCH_CONTENDERS"))
unknown <- setdiff(contenders, names(other_contenders))
if (length(unknown)) stop("unknown contenders: ", paste(unknown, collapse = ", "), call. = FALSE)

as_response <- function(df, response, name = "y") {
  names(df)[names(df) == response] <- name
  df
}

survival_set <- function(name, df, time, status, predictors, notes) {
  d <- data.frame(time = df[[time]], status = as.integer(df[[status]]), df[predictors])
  d <- stats::na.omit(d)
  data_set(name, "cox", d, notes, package = "survival", min_level = 8)
}

small_data_sets <- function() {
  # Their data sets are lazy-loaded, so `::` reaches them.
  shipped <- function(package) {
    function(name) eval(call("::", as.name(package), as.name(name)))
  }
  mass <- shipped("MASS")
  surv <- shipped("survival")
  small <- function(name, family, d, notes, ...) {
    data_set(name, family, unorder(stats::na.omit(d)), notes, min_level = 8, ...)
  }
  birthwt <- mass("birthwt")
  birthwt$race <- factor(birthwt$race)
  crabs <- mass("crabs")
  cars93 <- mass("Cars93")
  cars93_numeric <- c("MPG.city", "MPG.highway", "EngineSize", "Horsepower", "RPM",
                      "Rev.per.mile", "Fuel.tank.capacity", "Passengers", "Length", "Wheelbase",
                      "Width", "Turn.circle", "Weight")
  esoph <- datasets::esoph[datasets::esoph$ncontrols > 0, ]
  ships <- mass("ships")
  ships <- ships[ships$service > 0, ]
  ships$year <- factor(ships$year)
  ships$period <- factor(ships$period)
  melanoma <- mass("Melanoma")
  melanoma$died <- as.integer(melanoma$status == 1)
  kidney <- surv("kidney")
  retinopathy <- surv("retinopathy")
  mgus2 <- surv("mgus2")
  myeloid <- surv("myeloid")
  diabetic <- surv("diabetic")
  rats <- surv("rats")
  list(
    small("mtcars", "gaussian", as_response(datasets::mtcars, "mpg"), "no gaps"),
    small("airquality", "gaussian", as_response(datasets::airquality[1:4], "Ozone"),
          "complete cases"),
    small("swiss", "gaussian", as_response(datasets::swiss, "Fertility"), "no gaps"),
    small("uscrime", "gaussian", as_response(mass("UScrime"), "y"), "no gaps"),
    small("birthweight", "gaussian", as_response(birthwt[names(birthwt) != "low"], "bwt"),
          "race a factor"),
    small("cars93_price", "gaussian",
          as_response(cars93[c("Price", cars93_numeric)], "Price"), "numeric columns"),
    small("faithful", "gaussian", as_response(datasets::faithful, "eruptions"), "no gaps"),
    small("rock", "gaussian", as_response(transform(datasets::rock, perm = log(perm)), "perm"),
          "log permeability"),
    small("low_birthweight", "binomial",
          as_response(transform(birthwt[names(birthwt) != "bwt"], low = factor(low)), "low"),
          "race a factor"),
    small("infert", "binomial",
          as_response(transform(datasets::infert[c("case", "age", "parity", "education",
                                                   "spontaneous", "induced")],
                                case = factor(case)), "case"), "no gaps"),
    small("cats", "binomial", as_response(mass("cats"), "Sex"), "no gaps"),
    small("crabs_sex", "binomial", as_response(crabs[c("sex", "FL", "RW", "CL", "CW", "BD")],
                                               "sex"), "no gaps"),
    small("melanoma_death", "binomial",
          as_response(transform(melanoma[c("died", "sex", "age", "year", "thickness", "ulcer")],
                                died = factor(died)), "died"), "died of melanoma"),
    small("crabs_group", "multinomial",
          data.frame(y = interaction(crabs$sp, crabs$sex), crabs[c("FL", "RW", "CL", "CW", "BD")]),
          "species by sex, 4 classes"),
    small("cars93_type", "multinomial",
          as_response(cars93[c("Type", cars93_numeric)], "Type"), "numeric columns, 6 types"),
    small("chickwts", "multinomial", as_response(datasets::chickwts[2:1], "feed"), "6 feeds"),
    small("survey_exercise", "multinomial",
          as_response(mass("survey")[c("Exer", "Sex", "Wr.Hnd", "NW.Hnd", "Height", "Age")],
                      "Exer"), "complete cases"),
    small("esoph", "poisson",
          data.frame(y = esoph$ncases, esoph[c("agegp", "alcgp", "tobgp")],
                     controls = esoph$ncontrols),
          "ordered groups as scores, controls as exposure", exposure = "controls"),
    small("warpbreaks", "poisson", as_response(datasets::warpbreaks, "breaks"), "no gaps"),
    small("insectsprays", "poisson", as_response(datasets::InsectSprays, "count"), "no gaps"),
    small("ships", "poisson", data.frame(y = ships$incidents, ships[c("type", "year", "period")],
                                         service = ships$service),
          "service months as exposure", exposure = "service"),
    small("epilepsy", "poisson",
          as_response(mass("epil")[c("y", "trt", "base", "age", "V4")], "y"), "no gaps"),
    small("quakes", "poisson", as_response(datasets::quakes, "stations"), "stations reporting"),
    survival_set("kidney", kidney, "time", "status", c("age", "sex", "disease"), "no gaps"),
    survival_set("retinopathy", retinopathy, "futime", "status",
                 c("laser", "eye", "age", "type", "trt", "risk"), "both eyes"),
    survival_set("mgus2", mgus2, "futime", "death", c("age", "sex", "hgb", "creat", "mspike"),
                 "complete cases"),
    survival_set("myeloid", myeloid, "futime", "death", c("trt", "sex", "flt3"), "no gaps"),
    survival_set("diabetic", diabetic, "time", "status", c("laser", "age", "eye", "trt", "risk"),
                 "both eyes"),
    survival_set("rats", rats, "time", "status", c("rx", "sex"), "no gaps"),
    survival_set("melanoma", melanoma, "time", "died",
                 c("sex", "age", "year", "thickness", "ulcer"), "death from melanoma")
  )
}

# A split's first figure for each contender and the default fit (NA where one failed or cannot
# fit the family), and the default's mean share.
run_split <- function(set, split) {
  s <- split_set(set, seed = 1000 + split)
  score <- function(prediction) {
    score_prediction(set$family, s$test, prediction, s$times)[[1]]
  }
  rivals <- vapply(contenders, function(name) {
    set.seed(split)
    prediction <- tryCatch(suppressWarnings(other_contenders[[name]]$fun(set, s$train, s$test,
                                                                          s$times)),
                           error = function(e) NULL)
    if (is.null(prediction)) NA_real_ else score(prediction)
  }, numeric(1))
  set.seed(split)
  fitted <- tryCatch(suppressWarnings(fit_tessarok(set, s$train, s$test, s$times, candidate)),
                     error = function(e) {
                       message("  ", set$name, " split ", split, ": ", conditionMessage(e))
                       NULL
                     })
  default <- if (is.null(fitted)) NA_real_ else score(fitted$prediction)
  shares <- if (is.null(fitted)) NA_real_ else
    vapply(fitted$fit$members, function(m) m$linear$share %||% NA_real_, 0)
  list(rivals = rivals, default = default, share = mean(shares))
}

run_set <- function(set) {
  runs <- parallel::mclapply(seq_len(n_splits), function(split) run_split(set, split),
                             mc.cores = n_cores)
  rivals <- do.call(rbind, lapply(runs, `[[`, "rivals"))
  linear <- rivals[, "linear"]
  default <- vapply(runs, `[[`, 0, "default")
  concordance <- set$family == "cox"
  # The default against the linear model, split by split: a difference for concordance, else
  # the log of the ratio of the errors.
  change <- if (concordance) default - linear else log(default / linear)
  data.frame(data = set$name, family = set$family, n = nrow(set$data),
             linear = mean(linear, na.rm = TRUE), default = mean(default, na.rm = TRUE),
             change = mean(change, na.rm = TRUE),
             se = stats::sd(change, na.rm = TRUE) / sqrt(sum(is.finite(change))),
             better = sum(if (concordance) change > 0 else change < 0, na.rm = TRUE),
             share = mean(vapply(runs, `[[`, 0, "share"), na.rm = TRUE),
             failed = sum(is.na(default)),
             t(colMeans(rivals[, setdiff(contenders, "linear"), drop = FALSE], na.rm = TRUE)))
}

# That benchmark scores one split of each set; here its small sets get as many as the others.
sets <- if (identical(Sys.getenv("BENCH_SETS"), "real")) {
  Filter(function(s) nrow(s$data) <= 3000, real_data_sets())
} else {
  small_data_sets()
}
if (length(only)) {
  sets <- Filter(function(s) s$name %in% only || s$family %in% only, sets)
}
results <- do.call(rbind, lapply(sets, function(set) {
  message(sprintf("%s (%s, %d rows)", set$name, set$family, nrow(set$data)))
  run_set(set)
}))
results_file <- Sys.getenv("BENCH_RESULTS")
if (nzchar(results_file)) saveRDS(results, results_file)

# Errors: the change of the mean error (as bench/real_data.R compares) and the mean log ratio of
# the splits' errors with its standard error (a typical split, less swayed by the few splits where
# the linear model fails on separable classes), both in percent; concordance: differences.
percent <- function(log_ratio) sprintf("%+.1f%%", 100 * (exp(log_ratio) - 1))
concordance <- results$family == "cox"
of_means <- ifelse(concordance, results$default - results$linear,
                   log(results$default / results$linear))
shown <- data.frame(
  data = results$data, family = results$family, n = results$n,
  linear = signif(results$linear, 4), default = signif(results$default, 4),
  of_means = ifelse(concordance, sprintf("%+.4f", of_means), percent(of_means)),
  paired = ifelse(concordance, sprintf("%+.4f", results$change), percent(results$change)),
  se = ifelse(concordance, sprintf("%.4f", results$se), sprintf("%.1f%%", 100 * results$se)),
  better = paste0(results$better, "/", n_splits - results$failed),
  share = round(results$share, 2), failed = results$failed,
  signif(results[setdiff(contenders, "linear")], 4))
options(width = 200)
print(shown, row.names = FALSE, right = FALSE)

count <- function(label, hit) {
  cat(sprintf("  %s: %d (%s)\n", label, sum(hit), paste(results$data[hit], collapse = ", ")))
}
cat(sprintf("\n%d data sets, %d splits each\n", nrow(results), n_splits))
count("mean error ahead of the linear model by more than 2% (concordance: 0.01)",
      ifelse(concordance, of_means > 0.01, of_means < -log(1.02)))
count("mean error behind it by more than 2% (concordance: 0.01)",
      ifelse(concordance, of_means < -0.01, of_means > log(1.02)))
count("paired: behind by more than 2% (concordance: 0.01)",
      ifelse(concordance, results$change < -0.01, results$change > log(1.02)))
cat(sprintf("  mean over the sets of the paired change: %+.1f%% (errors, log ratio), %+.4f (concordance)\n",
            100 * mean(results$change[!concordance]), mean(results$change[concordance])))

# Against every contender that ran, on the mean figures over the splits.
if (length(contenders) > 1L) {
  standings <- lapply(seq_len(nrow(results)), function(i) {
    rivals <- unlist(results[i, contenders])
    rivals[!is.finite(rivals)] <- NA
    standing_among(if (concordance[i]) "concordance" else "error", results$default[i], rivals)
  })
  ran <- !vapply(standings, is.null, logical(1))
  hits <- function(field) ran & vapply(standings, function(s) isTRUE(s[[field]]), logical(1))
  cat(sprintf("\nAgainst %s, on the mean figures:\n", paste(contenders, collapse = ", ")))
  count("default best of all contenders", hits("win"))
  count("within 5% of the best (concordance: 0.01)", hits("close"))
}
