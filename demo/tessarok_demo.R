# Is tessarok better than what you use now? Each section fits it on part of the rows of a data
# set that ships with R, MASS or survival, fits the family's linear model and a model without
# predictors on the same rows, and scores all of them on the rows left out, with the seconds
# each fit took. A random forest (ranger) joins in when it is installed; the demo installs
# nothing. tessarok runs with the defaults a user gets unless a section is about an option.
#
# Pictures are written as PNG files to the folder given as the first command-line argument
#   Rscript demo/tessarok_demo.R my-pictures
# or in the environment variable TESSAROK_DEMO_DIR, else to a temporary folder; the demo
# names the folder and its files at the end. Run it with `make demo`, or in R with
# demo("tessarok_demo", package = "tessarok").
library(tessarok)
library(survival)

# ---- helpers ---------------------------------------------------------------------------------
# The folder the user named, else a new one in the system's temporary folder: R's own session
# folder would be deleted, pictures and all, when the script's R process ends.
picture_dir <- function() {
  dir <- c(commandArgs(trailingOnly = TRUE), Sys.getenv("TESSAROK_DEMO_DIR"))[1]
  if (is.na(dir) || !nzchar(dir)) dir <- tempfile("tessarok-demo-", tmpdir = dirname(tempdir()))
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  normalizePath(dir)
}
# Opens a PNG file in the picture folder; the drawing code that follows closes it.
picture <- function(name, width = 900, height = 650) {
  grDevices::png(file.path(pictures, name), width = width, height = height, res = 110)
}
# A legend in the right margin, its top at height `top` of the plot (0 bottom, 1 top).
legend_right <- function(top, ...) {
  legend(grconvertX(1.02, "npc"), grconvertY(top, "npc"), xjust = 0, yjust = 1, xpd = TRUE,
         bty = "n", ...)
}
section <- function(title) cat("\n==== ", title, " ====\n", sep = "")
held_out_rows <- function(n, share = 0.25) sort(sample.int(n, round(share * n)))
# The model `expr` returns, and the seconds (elapsed) its fit took.
timed <- function(expr) {
  seconds <- system.time(model <- expr)[["elapsed"]]
  list(model = model, seconds = seconds)
}
# Prints the held-out `metric` and fit seconds of each model; `scores` and `fits` are named
# alike.
print_scores <- function(metric, scores, fits) {
  seconds <- vapply(fits[names(scores)], `[[`, numeric(1), "seconds")
  shown <- data.frame(model = names(scores), score = unlist(scores),
                      seconds = sprintf("%.2f", seconds))
  names(shown)[2] <- metric
  print(shown, row.names = FALSE, digits = 3)
}
# The row of the closing table of one tessarok fit: `tessarok`, `linear` and `none` name that
# fit, the family's linear model and the model without predictors among `scores` and `fits`.
summary_row <- function(data, family, metric, scores, fits, linear, none,
                        tessarok = "tessarok") {
  data.frame(data = data, family = family, metric = metric, tessarok = scores[[tessarok]],
             "linear model" = scores[[linear]], "without predictors" = scores[[none]],
             "seconds tessarok" = fits[[tessarok]]$seconds,
             "seconds linear" = fits[[linear]]$seconds, check.names = FALSE)
}
# Prints the scores of a section with one tessarok fit and returns its closing-table row.
report <- function(data, family, metric, scores, fits, linear, none = "without predictors") {
  print_scores(metric, scores, fits)
  summary_row(data, family, metric, scores, fits, linear, none)
}

rmse <- function(predicted, observed) sqrt(mean((predicted - observed)^2))
# Mean negative log-probability of the observed class; probabilities below 1e-15 count as
# 1e-15, so one confident miss costs a lot but not infinity.
log_loss <- function(prob, observed) {
  prob <- as.matrix(prob)
  p <- prob[cbind(seq_along(observed), match(as.character(observed), colnames(prob)))]
  -mean(log(pmax(p, 1e-15)))
}
most_probable <- function(prob) colnames(prob)[max.col(as.matrix(prob), ties.method = "first")]
poisson_deviance <- function(mu, y) 2 * mean(ifelse(y > 0, y * log(y / mu), 0) - (y - mu))

pictures <- picture_dir()
has_ranger <- requireNamespace("ranger", quietly = TRUE)
if (!has_ranger) cat("ranger is not installed: the random forest is left out of every section.\n")
results <- list()

# ---- regression ------------------------------------------------------------------------------
section("Regression: median house value of Boston tracts (MASS::Boston), RMSE in $1000s")
cat("tessarok with its defaults: ten networks of two hidden layers of 64 units\n")
set.seed(1)
boston <- MASS::Boston
test <- held_out_rows(nrow(boston))
fits <- list(tessarok = timed(tessarok(medv ~ ., data = boston[-test, ])),
             lm = timed(lm(medv ~ ., data = boston[-test, ])),
             "without predictors" = timed(lm(medv ~ 1, data = boston[-test, ])))
if (has_ranger) fits$ranger <- timed(ranger::ranger(medv ~ ., data = boston[-test, ]))
print(fits$tessarok$model)
predicted <- lapply(fits[c("tessarok", "lm", "without predictors")],
                    function(fit) predict(fit$model, boston[test, ]))
if (has_ranger) predicted$ranger <- predict(fits$ranger$model, boston[test, ])$predictions
scores <- lapply(predicted, rmse, observed = boston$medv[test])
results$boston <- report("Boston", "gaussian", "RMSE", scores, fits, "lm")

picture("boston_loss_curves.png")
plot(fits$tessarok$model)
invisible(dev.off())

picture("boston_predicted_vs_observed.png", width = 750, height = 700)
colours <- c(tessarok = "#1f77b4", lm = "#e6550d")
plot(NA, xlim = c(0, 52), ylim = c(0, 52), xlab = "observed median value ($1000s)",
     ylab = "predicted median value ($1000s)",
     main = "Boston: predicted against observed, held-out tracts")
abline(0, 1, col = "grey50", lty = 2)
for (model in names(colours)) {
  points(boston$medv[test], predicted[[model]], pch = 19, col = adjustcolor(colours[[model]], 0.7))
}
legend("topleft", bty = "n", pch = c(19, 19, NA), lty = c(NA, NA, 2),
       col = c(colours, "grey50"),
       legend = c(sprintf("%s (RMSE %.2f)", names(colours), unlist(scores[names(colours)])),
                  "predicted = observed"))
invisible(dev.off())

# ---- two classes -----------------------------------------------------------------------------
section("Two classes: diabetes in Pima women (MASS::Pima.tr to fit, MASS::Pima.te to judge)")
cat("tessarok with its defaults; table metric: log-loss (lower is better), accuracy below it\n")
set.seed(2)
pima_train <- MASS::Pima.tr
pima_test <- MASS::Pima.te
fits <- list(tessarok = timed(tessarok(type ~ ., data = pima_train)),
             glm = timed(glm(type ~ ., family = binomial, data = pima_train)),
             "without predictors" = timed(glm(type ~ 1, family = binomial, data = pima_train)))
if (has_ranger) {
  fits$ranger <- timed(ranger::ranger(type ~ ., data = pima_train, probability = TRUE))
}
# Probability of each class (columns No and Yes) of every held-out woman, model by model.
both_classes <- function(p_yes) cbind(No = 1 - p_yes, Yes = p_yes)
prob <- list(tessarok = predict(fits$tessarok$model, pima_test, type = "prob"),
             glm = both_classes(predict(fits$glm$model, pima_test, type = "response")),
             "without predictors" = both_classes(
               predict(fits[["without predictors"]]$model, pima_test, type = "response")))
if (has_ranger) prob$ranger <- predict(fits$ranger$model, pima_test)$predictions
scores <- lapply(prob, log_loss, observed = pima_test$type)
results$pima <- report("Pima", "binomial", "log-loss", scores, fits, "glm")
cat("accuracy:", sprintf("%s %.3f", names(prob),
                         vapply(prob, function(p) mean(most_probable(p) == pima_test$type),
                                numeric(1))), sep = "  ")
cat("\n")

# ---- several classes -------------------------------------------------------------------------
section("Several classes: glass fragments (MASS::fgl, 6 types)")
cat("tessarok with its defaults; table metric: log-loss (lower is better), accuracy below it\n")
set.seed(3)
glass <- MASS::fgl
test <- held_out_rows(nrow(glass))
fits <- list(tessarok = timed(tessarok(type ~ ., data = glass[-test, ])),
             multinom = timed(nnet::multinom(type ~ ., data = glass[-test, ], trace = FALSE)),
             "without predictors" = timed(nnet::multinom(type ~ 1, data = glass[-test, ],
                                                          trace = FALSE)))
if (has_ranger) {
  fits$ranger <- timed(ranger::ranger(type ~ ., data = glass[-test, ], probability = TRUE))
}
prob <- list(tessarok = predict(fits$tessarok$model, glass[test, ], type = "prob"),
             multinom = predict(fits$multinom$model, glass[test, ], type = "probs"),
             "without predictors" = predict(fits[["without predictors"]]$model, glass[test, ],
                                            type = "probs"))
if (has_ranger) prob$ranger <- predict(fits$ranger$model, glass[test, ])$predictions
scores <- lapply(prob, log_loss, observed = glass$type[test])
results$fgl <- report("fgl", "multinomial", "log-loss", scores, fits, "multinom")
cat("accuracy:", sprintf("%s %.3f", names(prob),
                         vapply(prob, function(p) mean(most_probable(p) == glass$type[test]),
                                numeric(1))), sep = "  ")
cat("\n")

picture("fgl_probability_of_true_type.png", width = 1200, height = 650)
par(mar = c(5, 4, 4, 19))
true_type <- glass$type[test]
colours <- c(tessarok = "#1f77b4", multinom = "#e6550d")
shift <- c(tessarok = -0.15, multinom = 0.15)
plot(NA, xlim = c(0.5, nlevels(true_type) + 0.5), ylim = c(0, 1), xaxt = "n",
     xlab = "", ylab = "predicted probability of the true type",
     main = "Glass fragments: how sure each model is of the right type")
title(xlab = "true type of the held-out fragment", line = 3.5)
axis(1, at = seq_len(nlevels(true_type)), labels = levels(true_type))
mtext(sprintf("%d held out", tabulate(true_type, nlevels(true_type))), side = 1, line = 2,
      at = seq_len(nlevels(true_type)), cex = 0.8)
for (model in names(colours)) {
  p <- as.matrix(prob[[model]])[cbind(seq_along(true_type), as.integer(true_type))]
  points(as.integer(true_type) + shift[[model]] + runif(length(p), -0.08, 0.08), p,
         pch = 19, col = adjustcolor(colours[[model]], 0.75))
}
share <- prob[["without predictors"]][1, levels(true_type)]
segments(seq_along(share) - 0.35, share, seq_along(share) + 0.35, share, lwd = 3, col = "grey40")
legend_right(0.7, pch = c(19, 19, NA), lty = c(NA, NA, 1),
       lwd = c(NA, NA, 3), col = c(colours, "grey40"),
       legend = c(sprintf("%s (log-loss %.2f)", names(colours), unlist(scores[names(colours)])),
                  "without predictors:\nthe type's training share"))
invisible(dev.off())

# ---- counts with an exposure offset ----------------------------------------------------------
section("Counts with an offset: UK drivers killed per month (Seatbelts), log(km driven)")
cat("tessarok with its defaults plus the option this section is about: offset(log(kms));\n",
    "metric: mean Poisson deviance per held-out month (lower is better)\n", sep = "")
set.seed(4)
seatbelts <- data.frame(as.data.frame(Seatbelts),
                        month = factor(month.abb[cycle(Seatbelts)], levels = month.abb))
test <- held_out_rows(nrow(seatbelts))
counts_formula <- DriversKilled ~ PetrolPrice + law + month + offset(log(kms))
fits <- list(tessarok = timed(tessarok(counts_formula, data = seatbelts[-test, ],
                                       family = "poisson")),
             glm = timed(glm(counts_formula, family = poisson, data = seatbelts[-test, ])),
             "without predictors" = timed(glm(DriversKilled ~ offset(log(kms)),
                                              family = poisson, data = seatbelts[-test, ])))
# A forest has no offset: it learns the rate per km, weighting each month by its distance.
if (has_ranger) {
  fits$ranger <- timed(ranger::ranger(DriversKilled / kms ~ PetrolPrice + law + month,
                                      data = seatbelts[-test, ],
                                      case.weights = seatbelts$kms[-test]))
}
predicted <- list(tessarok = predict(fits$tessarok$model, seatbelts[test, ]),
                  glm = predict(fits$glm$model, seatbelts[test, ], type = "response"),
                  "without predictors" = predict(fits[["without predictors"]]$model,
                                                 seatbelts[test, ], type = "response"))
if (has_ranger) {
  predicted$ranger <- predict(fits$ranger$model, seatbelts[test, ])$predictions *
    seatbelts$kms[test]
}
scores <- lapply(predicted, poisson_deviance, y = seatbelts$DriversKilled[test])
results$seatbelts <- report("Seatbelts", "poisson", "deviance", scores, fits, "glm")
cat("the offset is read from new rows: twice the distance, twice the expected deaths:\n")
one_month <- seatbelts[test[1], ]
print(c(as_driven = predict(fits$tessarok$model, one_month),
        doubled = predict(fits$tessarok$model, transform(one_month, kms = 2 * kms))))

# ---- group terms -----------------------------------------------------------------------------
section("Group terms: chick weights with one learned term per chick (ChickWeight)")
cat("tessarok with its defaults plus the option this section is about: groups = \"Chick\";\n",
    "the linear model has one coefficient per chick; metric: RMSE in grams\n", sep = "")
set.seed(5)
chicks <- as.data.frame(ChickWeight)
chicks$Chick <- factor(chicks$Chick, ordered = FALSE)
test <- held_out_rows(nrow(chicks))
fits <- list(tessarok = timed(tessarok(weight ~ Time + Diet, data = chicks[-test, ],
                                       groups = "Chick")),
             "tessarok without groups" = timed(tessarok(weight ~ Time + Diet,
                                                        data = chicks[-test, ])),
             # Each chick had one diet, so its coefficient holds the diet's effect as well.
             lm = timed(lm(weight ~ Time + Chick, data = chicks[-test, ])),
             "without predictors" = timed(lm(weight ~ 1, data = chicks[-test, ])))
if (has_ranger) fits$ranger <- timed(ranger::ranger(weight ~ Time + Diet + Chick,
                                                    data = chicks[-test, ]))
predicted <- lapply(fits[c("tessarok", "tessarok without groups", "lm", "without predictors")],
                    function(fit) predict(fit$model, chicks[test, ]))
if (has_ranger) predicted$ranger <- predict(fits$ranger$model, chicks[test, ])$predictions
scores <- lapply(predicted, rmse, observed = chicks$weight[test])
results$chicks <- report("ChickWeight", "gaussian", "RMSE", scores, fits, "lm")

# ---- survival --------------------------------------------------------------------------------
section("Survival: primary biliary cholangitis (survival::pbc), two survival families")
cat("tessarok with its defaults, as a Cox model and as a discrete-time model; the linear model\n",
    "is coxph; metric: concordance of the held-out patients (higher is better)\n", sep = "")
set.seed(6)
pbc_data <- na.omit(pbc[, c("time", "status", "age", "bili", "albumin", "protime", "edema",
                            "ascites", "hepato")])
pbc_data$dead <- as.numeric(pbc_data$status == 2)
pbc_data$status <- NULL
pbc_data$bili <- log(pbc_data$bili)
test <- held_out_rows(nrow(pbc_data))
fits <- list(tessarok = timed(tessarok(Surv(time, dead) ~ ., data = pbc_data[-test, ])),
             "tessarok discrete" = timed(tessarok(Surv(time, dead) ~ ., data = pbc_data[-test, ],
                                                  family = "discrete_survival")),
             coxph = timed(coxph(Surv(time, dead) ~ ., data = pbc_data[-test, ])),
             "without predictors" = timed(coxph(Surv(time, dead) ~ 1, data = pbc_data[-test, ])))
if (has_ranger) fits$ranger <- timed(ranger::ranger(Surv(time, dead) ~ ., data = pbc_data[-test, ]))
# Risk scores of the held-out patients, higher meaning earlier death: for the discrete-time
# model minus the sum of its survival curve over the grid, for the forest its cumulative
# hazard summed over time.
risk <- list(tessarok = predict(fits$tessarok$model, pbc_data[test, ], type = "risk"),
             "tessarok discrete" = -rowSums(predict(fits[["tessarok discrete"]]$model,
                                                    pbc_data[test, ])),
             coxph = predict(fits$coxph$model, pbc_data[test, ], type = "risk"),
             "without predictors" = rep(1, length(test)))
if (has_ranger) risk$ranger <- rowSums(predict(fits$ranger$model, pbc_data[test, ])$chf)
concordance_of <- function(score) {
  concordance(Surv(time, dead) ~ score, data = pbc_data[test, ], reverse = TRUE)$concordance
}
scores <- lapply(risk, concordance_of)
print_scores("concordance", scores, fits)
results$pbc_cox <- summary_row("pbc", "cox", "concordance", scores, fits, "coxph",
                               "without predictors")
results$pbc_discrete <- summary_row("pbc", "discrete_survival", "concordance", scores, fits,
                                    "coxph", "without predictors",
                                    tessarok = "tessarok discrete")

picture("pbc_survival_curves.png", width = 1200, height = 700)
par(mar = c(5, 4, 4, 21))
# Three held-out patients at the 10th, 50th and 90th percentile of coxph's risk.
ranked <- order(risk$coxph)
patients <- pbc_data[test[ranked[round(c(0.1, 0.5, 0.9) * length(ranked))]], ]
years <- seq(0, 12, by = 0.05)
days <- years * 365.25
curves <- list(
  "tessarok Cox" = predict(fits$tessarok$model, patients, type = "survival", times = days),
  "tessarok discrete-time" = predict(fits[["tessarok discrete"]]$model, patients, times = days),
  coxph = t(summary(survfit(fits$coxph$model, newdata = patients), times = days,
                    extend = TRUE)$surv)
)
patient_colours <- c("#2ca02c", "#1f77b4", "#d62728")
model_lty <- c(1, 2, 3)
plot(NA, xlim = range(years), ylim = c(0, 1), xlab = "years since enrolment",
     ylab = "probability of being alive",
     main = "PBC: predicted survival of three held-out patients")
for (m in seq_along(curves)) {
  matlines(years, t(curves[[m]]), type = "s", lty = model_lty[m], lwd = 2, col = patient_colours)
}
legend_right(1, lwd = 2, col = patient_colours,
       title = "patient (colour), bilirubin in mg/dl",
       legend = sprintf("%s risk: age %.0f, bilirubin %.1f", c("low", "median", "high"),
                        patients$age, exp(patients$bili)))
legend_right(0.6, lwd = 2, lty = model_lty,
       legend = names(curves), title = "model (line type)")
invisible(dev.off())

# ---- summary ---------------------------------------------------------------------------------
section("Summary: held-out metric of each model, seconds of each fit")
cat("RMSE, log-loss and deviance: lower is better; concordance: higher is better\n")
summary_table <- do.call(rbind, results)
numbers <- vapply(summary_table, is.numeric, logical(1))
summary_table[numbers] <- lapply(summary_table[numbers], round, digits = 3)
old_options <- options(width = 120)
print.data.frame(summary_table, row.names = FALSE)
options(old_options)
cat("\npictures in ", pictures, ":\n", sep = "")
cat(paste0("  ", list.files(pictures, pattern = "[.]png$")), sep = "\n")
