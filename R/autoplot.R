#' Plot the training history with ggplot2
#'
#' The ggplot2 version of [plot.tessarok()]: the training loss per epoch, the validation loss
#' when rows were held out, and the best epoch as a dashed line, with the same colours and
#' labels. A fit of several networks draws each network in a colour of its own (training solid,
#' validation dashed, its best epoch dotted). Losses that are not finite are left out, with a
#' message saying which. ggplot2 is needed only for this method: it is registered when ggplot2
#' is loaded.
#'
#' @param object A fit returned by [tessarok()].
#' @param ... Not used; must be empty.
#' @return A ggplot object, which can be extended with further layers and themes.
#' @examplesIf requireNamespace("ggplot2", quietly = TRUE)
#' set.seed(1)
#' fit <- tessarok(mpg ~ ., data = mtcars, hidden = 8, epochs = 40, validation = 0.25)
#' ggplot2::autoplot(fit)
#' @exportS3Method ggplot2::autoplot
autoplot.tessarok <- function(object, ...) {
  local_user_frame()
  check_dots_known(dots_names(...), character(0), "autoplot", topic = "tessarok::autoplot.tessarok")
  object <- checked_fit(object)
  curves <- loss_history(object)
  best <- best_epochs(object)
  # ggplot2's pronoun for the columns of the plotted data, bound here because ggplot2 is only
  # suggested, not imported.
  .data <- ggplot2::.data
  labels <- ggplot2::labs(x = "epoch", y = loss_axis_label(object, short = TRUE),
                          title = loss_plot_title(object))
  if (object$ensemble$size == 1L) {
    # One network: colour and legend entry by curve, as plot() draws it.
    best$curve <- factor("best epoch", levels = names(loss_curve_colours))
    curves$curve <- factor(curves$curve, levels = names(loss_curve_colours))
    line_types <- c(training = "solid", validation = "solid", `best epoch` = "dashed")
    return(
      ggplot2::ggplot(curves, ggplot2::aes(x = .data$epoch, y = .data$loss,
                                           colour = .data$curve, linetype = .data$curve)) +
        ggplot2::geom_line(na.rm = TRUE) +
        ggplot2::geom_vline(data = best, ggplot2::aes(xintercept = .data$epoch,
                                                      colour = .data$curve,
                                                      linetype = .data$curve),
                            key_glyph = "path") +
        # Legend entries in plot()'s order; a curve the fit does not have is left out.
        ggplot2::scale_colour_manual(values = loss_curve_colours,
                                     breaks = names(loss_curve_colours), name = NULL) +
        ggplot2::scale_linetype_manual(values = line_types, breaks = names(loss_curve_colours),
                                       name = NULL) +
        labels
    )
  }
  ggplot2::ggplot(curves, ggplot2::aes(x = .data$epoch, y = .data$loss,
                                       colour = .data$network, linetype = .data$curve)) +
    ggplot2::geom_line(na.rm = TRUE) +
    ggplot2::geom_vline(data = best, ggplot2::aes(xintercept = .data$epoch,
                                                  colour = .data$network),
                        linetype = "dotted", show.legend = FALSE) +
    ggplot2::scale_colour_manual(values = network_colours(object), name = NULL) +
    ggplot2::scale_linetype_manual(values = c(training = "solid", validation = "dashed"),
                                   name = NULL) +
    labels +
    ggplot2::labs(caption = "dotted lines: each network's best epoch")
}
