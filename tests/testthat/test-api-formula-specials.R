# Terms that glm() and survival::coxph() give a meaning of their own are either honoured or
# refused by name, never evaluated as ordinary functions of the data (which made a patient id a
# numeric predictor and strata an ordinary covariate).

lung_rows <- function() {
  d <- na.omit(survival::lung[c("time", "status", "age", "sex", "inst")])
  d$id <- seq_len(nrow(d))
  d$start <- d$time / 2
  d$successes <- d$inst %% 5
  d$failures <- 5 - d$successes
  d
}

# Each special with its decision: the term the refusal names, or NA for a term that is fitted.
formula_specials <- function() {
  refused <- function(formula, term, family = NULL) {
    list(formula = formula, term = term, family = family)
  }
  fitted <- function(formula) list(formula = formula, term = NA_character_, family = NULL)
  list(
    strata = refused(survival::Surv(time, status) ~ age + strata(sex), "strata(sex)"),
    namespaced_strata = refused(survival::Surv(time, status) ~ age + survival::strata(sex),
                                "survival::strata(sex)"),
    cluster = refused(survival::Surv(time, status) ~ age + cluster(id), "cluster(id)"),
    cluster_on_response_side = refused(survival::Surv(time, status) + cluster(id) ~ age,
                                       "cluster(id)"),
    frailty = refused(survival::Surv(time, status) ~ age + frailty(inst), "frailty(inst)"),
    frailty_gamma = refused(survival::Surv(time, status) ~ age + frailty.gamma(inst),
                            "frailty.gamma(inst)"),
    frailty_gaussian = refused(survival::Surv(time, status) ~ age + frailty.gaussian(inst),
                               "frailty.gaussian(inst)"),
    frailty_t = refused(survival::Surv(time, status) ~ age + frailty.t(inst), "frailty.t(inst)"),
    tt = refused(survival::Surv(time, status) ~ age + tt(age), "tt(age)"),
    pspline = refused(survival::Surv(time, status) ~ pspline(age), "pspline(age)"),
    ridge = refused(survival::Surv(time, status) ~ ridge(age, sex), "ridge(age, sex)"),
    surv2 = refused(survival::Surv2(time, status) ~ age, "survival::Surv2(time, status)"),
    random_effect = refused(time ~ age + (1 | inst), "(1 | inst)"),
    no_intercept = refused(time ~ age - 1, "- 1"),
    zero_intercept = refused(time ~ 0 + age, "+ 0"),
    binomial_counts = refused(cbind(successes, failures) ~ age, "cbind(successes, failures)",
                              family = "binomial"),
    counting_process = refused(survival::Surv(start, time, status) ~ age, "\"counting\""),
    interval = refused(survival::Surv(start, time, type = "interval2") ~ age, "\"interval\""),
    competing_risks = refused(survival::Surv(time, factor(status)) ~ age, "\"mright\""),
    offset = fitted(survival::Surv(time, status) ~ age + offset(sex)),
    spline_basis = fitted(survival::Surv(time, status) ~ splines::ns(age, 3) + sex),
    logical_in_I = fitted(survival::Surv(time, status) ~ age + I(age > 60 | sex == 2)),
    # Without a family, two response columns are two outputs of a gaussian network.
    two_responses = fitted(cbind(successes, failures) ~ age)
  )
}

test_that("every special of glm and coxph formulas is fitted or refused by name", {
  d <- lung_rows()
  cases <- formula_specials()
  for (name in names(cases)) {
    case <- cases[[name]]
    if (is.na(case$term)) {
      fit <- quick_fit(case$formula, data = d, family = case$family)
      expect_true(all(is.finite(unlist(predict(fit, d[1:5, ])))), info = name)
    } else {
      local({
        local_native_guard()
        error <- expect_rejected(tessarok(case$formula, data = d, family = case$family),
                                 "formula", info = name)
        expect_match(flat_message(error), case$term, fixed = TRUE, info = name)
      })
    }
  }
})

test_that("the refused specials are refused whichever way the formula arrives", {
  skip_if_not_installed("parsnip")
  local_native_guard()
  d <- lung_rows()
  formula <- survival::Surv(time, status) ~ age + strata(sex)
  error <- expect_rejected(tessarok(data = d, formula = formula), "formula")
  expect_match(flat_message(error), "strata(sex)", fixed = TRUE)
  engine_model <- parsnip::set_engine(parsnip::set_mode(parsnip::mlp(), "censored regression"),
                                      "tessarok")
  expect_error(parsnip::fit(engine_model, formula, data = d), "strata(sex)", fixed = TRUE)
})

test_that("an offset() term in a Cox formula shifts the linear predictor by its change", {
  d <- lung_rows()
  set.seed(1)
  fit <- suppressWarnings(tessarok(survival::Surv(time, status) ~ age + offset(sex / 2),
                                   data = d, hidden = 4L, epochs = 5L, progress = FALSE))
  rows <- d[1:6, ]
  moved <- transform(rows, sex = sex + 1)
  expect_equal(predict(fit, moved, type = "lp") - predict(fit, rows, type = "lp"), rep(0.5, 6))
})

test_that("each refusal of a special says what to write instead", {
  d <- lung_rows()
  expect_user_errors(fun = "tessarok", list(
    strata = quote(tessarok(survival::Surv(time, status) ~ age + strata(sex), data = d)),
    cluster = quote(tessarok(survival::Surv(time, status) ~ age + cluster(id), data = d)),
    frailty = quote(tessarok(survival::Surv(time, status) ~ age + frailty(inst), data = d)),
    tt = quote(tessarok(survival::Surv(time, status) ~ age + tt(age), data = d)),
    pspline = quote(tessarok(survival::Surv(time, status) ~ pspline(age), data = d)),
    ridge = quote(tessarok(survival::Surv(time, status) ~ ridge(age, sex), data = d)),
    surv2 = quote(tessarok(survival::Surv2(time, status) ~ age, data = d)),
    random_effect = quote(tessarok(time ~ age + (1 | inst), data = d)),
    no_intercept = quote(tessarok(time ~ age - 1, data = d)),
    binomial_counts = quote(tessarok(cbind(successes, failures) ~ age, data = d,
                                     family = binomial))
  ))
})
